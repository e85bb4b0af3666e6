// What a load that cannot reach its source publishes: a source behind a certificate the system does
// not trust is a certificate rejection with the certificate's text, a refusing origin is a refusal
// (a rate limit for 429, 503 and 509) with its status, and a source that is not there at all stays
// a failed open.
#include <gtest/gtest.h>

#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/io/MediaSource.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Network/URLError.h"
#include "tests/HalvexEngine/facade/EngineMediaFixtures.h"
#include "tests/HalvexEngine/facade/EnginePlaybackHarness.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"

namespace halvex::testing {
namespace engine_load_failure_tests {
namespace {

using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

const std::string untrusted = "The system does not trust the origin's certificate (self-signed, or a private CA)";

class EngineLoadFailureTest : public EnginePlaybackTest {
protected:
    // Loads the URL and gives what the engine published once the load ended.
    std::optional<PlaybackErrorInfo> failureOf(const std::string& url) {
        try {
            run(engine->load(MediaSource::url(*platform::URL::parse(url))));
        } catch (...) {
        }
        platform::mainExecutor().runUntilIdle();
        return engine->errorInfo.get();
    }
};

// Real loads: the film itself behind a certificate nobody trusts, origins that refuse it, and an
// address where nothing listens. (A rate-limited origin is retried on the process's request
// budget, in real time, for a minute or more before the load gives up: its class is told below.)
TEST_F(EngineLoadFailureTest, ALoadBehindAnUntrustedCertificateOrARefusalPublishesWhatStoppedIt) {
    const auto film = LoopbackContent::file(secondNumberedMP4().string());
    LoopbackHTTPServer secure(varnu::testing::TestCertificate::selfSigned());
    secure.route("/film.mp4", [film](const LoopbackRequest& r) { return LoopbackResponse::rangedContent(r, film); });
    LoopbackHTTPServer origin;
    for (const int status : {403, 404}) {
        origin.route("/" + std::to_string(status) + ".mp4",
                     [status](const LoopbackRequest&) { return LoopbackResponse::text(status, "no"); });
    }
    const std::vector<std::pair<std::string, PlaybackErrorInfo>> cases{
        {secure.url("/film.mp4"), PlaybackErrorInfo::make(PlaybackErrorKind::sourceCertificateRejected(), untrusted,
                                                          std::string(platform::NSURLErrorDomain), -1202)},
        {origin.url("/403.mp4"),
         PlaybackErrorInfo::make(PlaybackErrorKind::sourceRefused(),
                                 "Failed to load: Origin answered HTTP 403 for the source", std::nullopt, 403)},
        {origin.url("/404.mp4"),
         PlaybackErrorInfo::make(PlaybackErrorKind::sourceRefused(),
                                 "Failed to load: Origin answered HTTP 404 for the source", std::nullopt, 404)},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        const auto failure = failureOf(url);
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, expected) << failure->kind.rawValue << ": " << failure->message;
        EXPECT_EQ(engine->state.get(), PlaybackState::error(failure->message));
        engine->stop();
        platform::mainExecutor().runUntilIdle();
    }
    EXPECT_EQ(secure.requestCount(), 0u) << "nothing was asked of an origin the handshake refused";
    const auto nowhere = failureOf("http://127.0.0.1:1/film.mp4");
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->kind, PlaybackErrorKind::sourceOpenFailed()) << nowhere->message;
    EXPECT_EQ(nowhere->message.rfind("Failed to load: ", 0), 0u);
}

// The classes of the failures a load can end with, from the errors its byte source throws.
TEST_F(EngineLoadFailureTest, EachFailureOfTheSourceHasItsClass) {
    const auto described = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return "Failed to load: " + std::string(e.what());
        }
    };
    struct Case {
        std::exception_ptr error;
        PlaybackErrorKind kind;
        std::optional<std::string> domain;
        std::optional<std::int64_t> code;
        std::optional<std::string> message;  // else "Failed to load: " and the error's text
    };
    const std::vector<Case> cases{
        {std::make_exception_ptr(AVIOReaderError::transportSecurityFailed(-1201)),
         PlaybackErrorKind::sourceCertificateRejected(), std::string(platform::NSURLErrorDomain), -1201,
         "The origin's certificate has expired or is dated in the future"},
        {std::make_exception_ptr(AVIOReaderError::transportSecurityFailed(-1200)),
         PlaybackErrorKind::sourceCertificateRejected(), std::string(platform::NSURLErrorDomain), -1200,
         "The secure connection to the origin could not be established"},
        // A transport failure that is a certificate refusal, without the byte source's words for it.
        {std::make_exception_ptr(platform::URLError(platform::URLError::serverCertificateHasUnknownRoot)),
         PlaybackErrorKind::sourceCertificateRejected(), std::string(platform::NSURLErrorDomain), -1203,
         "The origin's certificate is signed by a root the system does not trust"},
        {std::make_exception_ptr(AVIOReaderError::httpStatus(429)), PlaybackErrorKind::sourceRateLimited(),
         std::nullopt, 429, std::nullopt},
        {std::make_exception_ptr(AVIOReaderError::httpStatus(503)), PlaybackErrorKind::sourceRateLimited(),
         std::nullopt, 503, std::nullopt},
        {std::make_exception_ptr(AVIOReaderError::httpStatus(509)), PlaybackErrorKind::sourceRateLimited(),
         std::nullopt, 509, std::nullopt},
        {std::make_exception_ptr(AVIOReaderError::httpStatus(500)), PlaybackErrorKind::sourceRefused(), std::nullopt,
         500, std::nullopt},
        {std::make_exception_ptr(platform::URLError(platform::URLError::timedOut)),
         PlaybackErrorKind::sourceOpenFailed(), std::nullopt, std::nullopt, std::nullopt},
        {std::make_exception_ptr(AVIOReaderError::requestTimeout()), PlaybackErrorKind::sourceOpenFailed(),
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string expectedMessage = c.message ? *c.message : described(c.error);
        SCOPED_TRACE(expectedMessage);
        access->failLoad(c.error);
        const auto failure = engine->errorInfo.get();
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, PlaybackErrorInfo::make(c.kind, expectedMessage, c.domain, c.code))
            << failure->kind.rawValue << ": " << failure->message;
        EXPECT_EQ(engine->state.get(), PlaybackState::error(expectedMessage));
    }
}

}  // namespace
}  // namespace engine_load_failure_tests
}  // namespace halvex::testing
