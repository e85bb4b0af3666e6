// The byte source's small rules: range and Content-Range reading, Retry-After, the playlist sniff,
// hop timings, provenance phrases, the header rules across origins, the trust hook and refusal
// texts, the reader's typed errors, and its small memories and caches.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/io/ConnStartLogGate.h"
#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/io/DetourBlockCache.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/RangeFetch.h"
#include "HalvexEngine/io/ReaderSizeCache.h"
#include "HalvexEngine/io/ReaderTransportLog.h"
#include "HalvexEngine/io/ResidentSpan.h"
#include "HalvexEngine/io/SlowReadTrace.h"
#include "HalvexEngine/io/SuffixRangeSupport.h"
#include "HalvexEngine/io/TrustRefusal.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSessionTaskMetrics.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"
#include "tests/support/core/ByteCorruption.h"

namespace halvex {
namespace {

using namespace halvex::testing;

// Answers from a fixed URL, for rules that look at the status and headers. The text must be a
// valid field value, which the corruption test checks before it calls this.
platform::HTTPURLResponse response(int status, std::vector<std::pair<std::string, std::string>> headers) {
    platform::HTTPHeaderFields fields;
    for (auto& [n, v] : headers) fields.append(n, v);
    return platform::HTTPURLResponse(url("https://h/x"), status, "HTTP/1.1", fields);
}

TEST(RangeRulesTest, ExpectedBodyLengthOfARequest) {
    struct Case {
        const char* method;
        std::optional<std::string> range;
        std::optional<std::int64_t> expected;
    };
    // A HEAD answer has no body, so its length is 0 whatever the range, and the method matches in
    // any case. Both ends of a range count: 10-19 is 19 - 10 + 1 = 10 bytes. Several ranges, an
    // open end, a suffix, reversed ends or no range give nullopt, because the request alone does
    // not settle the length.
    const Case cases[] = {
        {"head", "bytes=0-99", 0},
        {"GET", "  BYTES=10-19 ", 10},
        {"GET", "bytes=0-0", 1},
        {"GET", "bytes=0-1,4-5", std::nullopt},
        {"GET", "bytes=5-", std::nullopt},
        {"GET", "bytes=-500", std::nullopt},
        {"GET", "bytes=9-3", std::nullopt},
        {"GET", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        platform::URLRequest request(url("https://h/x"));
        request.httpMethod = c.method;
        if (c.range) request.setValue(*c.range, "Range");
        EXPECT_EQ(expectedBodyLength(request), c.expected) << c.method << " " << c.range.value_or("-");
    }
}

TEST(RangeRulesTest, RetryAfterIsDecimalSecondsClampedToFifteen) {
    // 120 is cut to 15 and -4 raised to 0. A date counts as no wait. The forms 0x10 and inf are
    // ones that C's strtod accepts, so a parser resting on it alone would give 16 and infinity,
    // both clamped to 15 instead of 0.
    const std::pair<std::optional<std::string>, double> cases[] = {
        {"120", 15},
        {"0.5", 0.5},
        {"3", 3},
        {" 2 ", 2},
        {"0", 0},
        {"-4", 0},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
        {"0x10", 0},
        {"inf", 0},
        {std::nullopt, 0},
    };
    for (const auto& [value, expected] : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (value) headers.emplace_back("Retry-After", *value);
        EXPECT_DOUBLE_EQ(retryAfterSeconds(response(503, headers)), expected) << value.value_or("(absent)");
    }
}

TEST(RangeRulesTest, PlaylistSniffSkipsAByteOrderMarkAndBlanks) {
    auto bytes = [](std::string text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // The mark, the line break and the blanks are all skipped before the tag is compared.
    EXPECT_TRUE(bodyLooksLikeHLSPlaylist(bytes("\xEF\xBB\xBF\r\n  #EXTM3U\n")));
    // The tag may end the body; no line break has to follow it.
    EXPECT_TRUE(bodyLooksLikeHLSPlaylist(bytes("#EXTM3U")));
    // The tag is matched with its case, and in the next check six of its seven characters are not
    // enough.
    EXPECT_FALSE(bodyLooksLikeHLSPlaylist(bytes("#extm3u\n")));
    EXPECT_FALSE(bodyLooksLikeHLSPlaylist(bytes("#EXTM3")));
    EXPECT_FALSE(bodyLooksLikeHLSPlaylist(bytes("\x1A\x45\xDF\xA3 matroska")));
}

TEST(RangeRulesTest, DecimalIntegersAreASignAndDigitsWithin64Bits) {
    EXPECT_EQ(parseDecimalInteger("42"), 42);
    EXPECT_EQ(parseDecimalInteger("+42"), 42);
    EXPECT_EQ(parseDecimalInteger("-42"), -42);
    EXPECT_EQ(parseDecimalInteger("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    // The smallest value needs care: its digits without the sign are one more than the largest
    // int64 value, so reading them as a positive number and negating it would overflow.
    EXPECT_EQ(parseDecimalInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // Text that is not wholly a number gives nullopt, never the part that could be read: 5x is not
    // 5. The long entries lie one past each end of the range and far beyond it.
    for (const char* text : {"", "+", "-", "+-5", "-+5", " 5", "5 ", "5x", "0x10", "9223372036854775808",
                             "-9223372036854775809", "99999999999999999999999"}) {
        EXPECT_EQ(parseDecimalInteger(text), std::nullopt) << text;
    }
}

TEST(RangeRulesTest, ContentRangeStartsAndCompleteLengths) {
    EXPECT_EQ(contentRangeCompleteLength("bytes 0-99/123456"), 123456);
    // Blanks around the total are accepted here, although parseDecimalInteger refuses them, so
    // they have to be trimmed before the digits are parsed.
    EXPECT_EQ(contentRangeCompleteLength("bytes 0-99/ +77 "), 77);
    // The star means that the server does not know the total, which is not the same as a total of
    // 0.
    EXPECT_EQ(contentRangeCompleteLength("bytes 0-99/*"), std::nullopt);
    EXPECT_EQ(contentRangeCompleteLength("bytes 0-99"), std::nullopt);
    EXPECT_EQ(contentRangeCompleteLength("bytes 0-99/ten"), std::nullopt);

    auto partial = response(206, {{"Content-Range", "bytes 10-19/100"}});
    // The second argument is the number of bytes asked for. 10-19 holds 10 bytes, so it matches 10
    // and gives its start; for 11 the answer has the wrong length and gives nothing.
    EXPECT_EQ(suffixRangeStart(partial, 10), 10);
    EXPECT_EQ(suffixRangeStart(partial, 11), std::nullopt);
    auto unknownTotal = response(206, {{"Content-Range", "bytes 10-19/*"}});
    // The start can be used even when the total is unknown; the complete length, checked next,
    // cannot be had.
    EXPECT_EQ(suffixRangeStart(unknownTotal, 10), 10);
    EXPECT_EQ(completeLength(unknownTotal, 0), std::nullopt);
    EXPECT_EQ(completeLength(partial, 10), 100);
    // A 200 to a request from offset 0 carries the whole source, so Content-Length is the complete
    // length. At offset 4096 the same header is not taken for it, and on a 206 it covers just the
    // part sent.
    EXPECT_EQ(completeLength(response(200, {{"Content-Length", "5000"}}), 0), 5000);
    EXPECT_EQ(completeLength(response(200, {{"Content-Length", "5000"}}), 4096), std::nullopt);
    EXPECT_EQ(completeLength(response(206, {{"Content-Length", "5000"}}), 0), std::nullopt);
}

TEST(RangeRulesTest, RangeTextsAtTheEdgesOf64BitsNeverOverflow) {
    const std::string top = std::to_string(std::numeric_limits<std::int64_t>::max());
    // From 0 to the largest value is one byte more than int64 can hold, so there is no length.
    // Starting at 1 gives exactly the largest value, which still fits.
    EXPECT_EQ(closedRangeLength("bytes=0-" + top), std::nullopt);
    EXPECT_EQ(closedRangeLength("bytes=1-" + top), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(suffixRangeStart(response(206, {{"Content-Range", "bytes 0-" + top + "/*"}}), 10), std::nullopt);
    // The length of 5 to max is max - 5 + 1 = max - 4, so the request matches and the start is 5.
    EXPECT_EQ(suffixRangeStart(response(206, {{"Content-Range", "bytes 5-" + top + "/*"}}),
                               std::numeric_limits<std::int64_t>::max() - 4),
              5);
    // The last byte must lie below the total. Here both are the same number, so the range is
    // refused.
    EXPECT_EQ(RangeFetch::parseContentRange("bytes 0-" + top + "/" + top), std::nullopt);
}

TEST(RangeRulesTest, CorruptedRangeTextsGiveSaneFiguresOrNothing) {
    const std::vector<std::string> valid = {"bytes 1024-2047/1048576", "bytes=1024-2047", "bytes 0-65535/*", "17"};
    // With a fixed seed std::mt19937 gives the same sequence on each run, so a failing text can be
    // met again.
    std::mt19937 random(20261217);
    for (int round = 0; round < 3000; ++round) {
        // Takes the four seeds in turn, 750 rounds each.
        const std::string& seed = valid[static_cast<std::size_t>(round) % valid.size()];
        const auto corrupted = varnu::testing::corruptBytes({seed.begin(), seed.end()}, random);
        const std::string text(corrupted.begin(), corrupted.end());
        // A corrupted text may still be well formed, so the test does not demand nullopt; it
        // demands that whatever is returned keeps the order 0 <= start <= end < total.
        if (auto range = RangeFetch::parseContentRange(text)) {
            EXPECT_TRUE(range->start >= 0 && range->start <= range->end && range->end < range->total) << text;
        }
        // A closed range names at least one byte, so 0 or a negative length would betray reversed
        // ends or an overflow.
        if (auto length = closedRangeLength(text)) {
            EXPECT_GE(*length, 1) << text;
        }
        // The rules below read the text from a header, so a text that cannot be a header value is
        // skipped. The two parsers above take raw text and have already seen it.
        if (!platform::HTTPHeaderFields::isValidValue(text)) continue;
        if (auto start = suffixRangeStart(response(206, {{"Content-Range", text}}), 1024)) {
            EXPECT_GE(*start, 0) << text;
        }
        if (auto total = completeLength(response(206, {{"Content-Range", text}}), 0)) {
            EXPECT_GE(*total, 1) << text;
        }
        const double retry = retryAfterSeconds(response(503, {{"Retry-After", text}}));
        // Written as two comparisons, this also fails for a NaN, which compares false with
        // everything.
        EXPECT_TRUE(retry >= 0 && retry <= 15) << text;
    }
}

TEST(RangeRulesTest, HopTimingsMakeTheSlowFirstByteLine) {
    using Date = platform::URLSessionTaskTransactionMetrics::Date;
    // Both times count from the start of the fetch, so the total includes the wait for the first
    // byte: 600 and 620 ms mean 20 ms of body. The result is dereferenced at once, so the metrics
    // must hold what from() needs.
    auto hop = [](const char* u, int ttfbMs, int totalMs, std::optional<int> status) {
        platform::URLSessionTaskTransactionMetrics m;
        m.requestURL = url(u);
        m.statusCode = status;
        m.fetchStartDate = Date(std::chrono::seconds(1000));
        m.responseStartDate = *m.fetchStartDate + std::chrono::milliseconds(ttfbMs);
        m.responseEndDate = *m.fetchStartDate + std::chrono::milliseconds(totalMs);
        return *HopTiming::from(m);
    };
    auto source = hop("https://emby.example/v", 600, 620, 302);
    auto target = hop("http://cdn.example:8080/v", 500, 900, std::nullopt);
    // The URL names no port, so the one of its scheme is shown.
    EXPECT_EQ(source.description(), "emby.example:443 status=302 ttfb=600ms total=620ms");
    // The task time is in seconds, and 1.5204 becomes 1520ms. The second hop has no status, so
    // that part is left out of its text instead of being shown empty.
    EXPECT_EQ(
        slowFirstByteLine({source, target}, 1.5204),
        "[AVIOReader] slow first byte: task=1520ms over 2 hops: emby.example:443 status=302 ttfb=600ms total=620ms -> "
        "cdn.example:8080 ttfb=500ms total=900ms");
    // A task of exactly 1 s is not yet slow. Without hops there is no line either, even at 9 s.
    EXPECT_EQ(slowFirstByteLine({hop("https://h/x", 1000, 1000, 200)}, 1), std::nullopt);
    EXPECT_EQ(slowFirstByteLine({}, 9), std::nullopt);
    // A URL without any dates gives no timing, so a hop that never got an answer is not reported
    // as taking 0 ms.
    platform::URLSessionTaskTransactionMetrics noResponse;
    noResponse.requestURL = url("https://h/x");
    EXPECT_FALSE(HopTiming::from(noResponse));
}

TEST(RangeRulesTest, ProvenanceOfARefusedAnswer) {
    const auto source = url("https://emby.example/v");
    const auto pinned = url("https://cdn-a.example/v");
    const auto dropped = url("https://cdn-b.example/v");
    // The arguments are the URL that answered, the source, the pinned target, the target this
    // session dropped, and the origins dropped by earlier windows. An unknown respondent adds no
    // phrase.
    EXPECT_EQ(respondentProvenance(std::nullopt, source, pinned, dropped, {}), "");
    // The paths differ and the source is still recognised, so the match does not rest on the whole
    // URL.
    EXPECT_EQ(respondentProvenance(url("https://emby.example/other"), source, pinned, dropped, {}),
              " from the source itself (emby.example), not a redirect target");
    EXPECT_EQ(respondentProvenance(url("https://cdn-a.example/w"), source, pinned, dropped, {}),
              " from the pinned target cdn-a.example");
    EXPECT_EQ(respondentProvenance(url("https://cdn-b.example/w"), source, pinned, dropped, {}),
              " from cdn-b.example, the target this session dropped and the source minted again");
    // Origins in this set are written as scheme, host and port, with a dash where the URL names no
    // port. A key in another form would not match, and the phrase would be the one for a fresh
    // target.
    EXPECT_EQ(respondentProvenance(url("https://cdn-c.example/w"), source, pinned, std::nullopt,
                                   {"https://cdn-c.example:-"}),
              " from cdn-c.example, a target an earlier window dropped and the source minted again (a drop this reader "
              "did not make)");
    // The last case: a respondent that matches none of the known targets.
    EXPECT_EQ(respondentProvenance(url("https://cdn-d.example/w"), source, std::nullopt, std::nullopt, {}),
              " from cdn-d.example, a target the source resolved freshly");
}

TEST(CredentialHeadersTest, LoadHeadersStayOnTheirOrigin) {
    struct Case {
        const char* from;
        const char* to;
        bool same;
    };
    // An origin is scheme, host and port. Host case does not matter, and a missing port equals the
    // default of the scheme, 443 or 80. The relative URL has no scheme or host, so it matches
    // nothing and the answer is the cautious one.
    const Case cases[] = {
        {"https://emby.example/a", "https://EMBY.example:443/b", true},
        {"http://emby.example/a", "http://emby.example:80/b", true},
        {"https://emby.example/a", "https://emby.example:8443/b", false},
        {"http://emby.example/a", "https://emby.example/b", false},  // another scheme is another origin
        {"https://emby.example/a", "http://emby.example/b", false},
        {"https://emby.example/a", "https://cdn.example/b", false},
        {"/relative", "https://emby.example/b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sameOriginForCredentials(url(c.from), url(c.to)), c.same) << c.from << " -> " << c.to;
    EXPECT_FALSE(isForwardableHeader("X-Emby-Token"));
    // Header names have no case, so an upper-case spelling must not slip past the list.
    EXPECT_FALSE(isForwardableHeader("COOKIE"));
    EXPECT_TRUE(isForwardableHeader("User-Agent"));
}

TEST(CredentialHeadersTest, ARedirectKeepsTheRangeAndCarriesLoadHeadersOnlyWithinTheOrigin) {
    const HTTPHeaderMap load{{"X-Emby-Token", "tok-123456"},
                             {"Authorization", "Bearer abc"},
                             {"X-Custom-Key", "k-777777"}};
    const auto from = url("https://emby.example/Videos/1/stream");
    platform::URLRequest proposed(url("https://cdn.example/v/1?sig=x"));
    // A cookie already on the proposed request has to be removed too; it is not enough to add
    // none.
    proposed.setValue("stale", "Cookie");
    auto across = redirectedRequest(proposed, from, "bytes=100-", load);
    // The proposed request has no Range, so it is set from the argument. Without it the target
    // would be asked for the whole source instead of the bytes from 100 on.
    EXPECT_EQ(across.value("Range"), "bytes=100-");
    EXPECT_FALSE(across.value("Cookie"));
    EXPECT_FALSE(across.value("X-Emby-Token"));
    EXPECT_FALSE(across.value("Authorization"));
    // This name is not a well-known credential, yet it stays behind as well, because an arbitrary
    // load header may hold a key.
    EXPECT_FALSE(across.value("X-Custom-Key"));
    // Another path on the same scheme, host and port is still the same origin, so the load headers
    // go along.
    auto within = redirectedRequest(platform::URLRequest(url("https://emby.example/other")), from, std::nullopt, load);
    EXPECT_EQ(within.value("X-Emby-Token"), "tok-123456");
    EXPECT_EQ(within.value("X-Custom-Key"), "k-777777");
    // A request that had no range gets none from the redirect.
    EXPECT_FALSE(within.value("Range"));
}

TEST(CredentialHeadersTest, UnsafeHeadersNeverReachARequest) {
    std::vector<std::string> refused;
    auto safe = safeHeaderMap({{"X-Emby-Token", "ok"},
                               {"X-Evil", "a\r\nInjected: 1"},
                               {"Bad Name", "v"},
                               {std::string("X-Nul", 5), std::string("a\0b", 3)}},
                              &refused);
    EXPECT_EQ(safe.size(), 1u);
    // One entry for each refused header, so the caller can tell what was left out.
    EXPECT_EQ(refused.size(), 3u);
    platform::URLRequest request(url("https://h/x"));
    // The bad header is skipped and the one after it is still applied.
    applyHeaderMap(request, {{"X-Evil", "a\nb"}, {"X-Fine", "1"}});  // never throws
    EXPECT_FALSE(request.value("X-Evil"));
    EXPECT_EQ(request.value("X-Fine"), "1");
}

TEST(TrustTest, TheHookSeesTheChainAndOnlyAddsTrust) {
    platform::URLAuthenticationChallenge challenge;
    challenge.protectionSpace.host = "media.example";
    auto trust = std::make_shared<platform::ServerTrust>();
    trust->host = "media.example";
    trust->certificateChain = {platform::Data{0x30, 0x82}, platform::Data{0x30, 0x81}};
    trust->verifyResult = 18;  // self-signed
    challenge.protectionSpace.serverTrust = trust;

    // The evaluator is static and shared by the whole process, so one set elsewhere has to be
    // cleared before the default can be checked.
    EngineTLS::setServerTrustEvaluator(nullptr);
    EXPECT_EQ(EngineTLS::evaluate(challenge), platform::AuthChallengeDisposition::performDefaultHandling);

    std::size_t seenChain = 0;
    // The hook writes to a local variable by reference, so it must be removed before the test
    // returns, which the last line does.
    EngineTLS::setServerTrustEvaluator([&](const platform::URLProtectionSpace& space) {
        seenChain = space.serverTrust ? space.serverTrust->certificateChain.size() : 0;
        // front() needs a chain that is not empty. The hook can rely on that because it is not
        // called without one, as the check below shows.
        return space.serverTrust && space.serverTrust->certificateChain.front() == platform::Data{0x30, 0x82};
    });
    EXPECT_EQ(EngineTLS::evaluate(challenge), platform::AuthChallengeDisposition::useCredential);
    EXPECT_EQ(seenChain, 2u);

    auto noChain = challenge;
    noChain.protectionSpace.serverTrust = std::make_shared<platform::ServerTrust>();
    // If the hook ran it would store 0 for the empty chain, so a surviving 99 proves that it was
    // not called.
    seenChain = 99;
    EXPECT_EQ(EngineTLS::evaluate(noChain), platform::AuthChallengeDisposition::performDefaultHandling);
    EXPECT_EQ(seenChain, 99u);  // not asked without a chain

    auto clientCertificate = challenge;
    // The chain is still the one the hook approves, so default handling here can come just from
    // the method: a request for a client certificate is no question of server trust.
    clientCertificate.protectionSpace.authenticationMethod = "NSURLAuthenticationMethodClientCertificate";
    EXPECT_EQ(EngineTLS::evaluate(clientCertificate), platform::AuthChallengeDisposition::performDefaultHandling);
    EngineTLS::setServerTrustEvaluator(nullptr);
}

TEST(TrustTest, RefusalCodesAreFoundBelowTheErrorAndWorded) {
    // The trust code sits two levels down: a lost connection wraps a libcurl error, which wraps
    // -1202. Looking at the outer error alone would report a network fault.
    auto nested = std::make_shared<platform::ErrorDetail>(
        platform::ErrorDetail{"NSURLErrorDomain", -1202, "untrusted", nullptr});
    auto middle = std::make_shared<platform::ErrorDetail>(platform::ErrorDetail{"libcurl", 60, "peer", nested});
    EXPECT_EQ(trustRefusalCode(platform::URLError(platform::URLError::networkConnectionLost, "u", middle)), -1202);
    // Here the error's own code is the trust code, and there is nothing below it to search.
    EXPECT_EQ(trustRefusalCode(platform::URLError(platform::URLError::serverCertificateHasBadDate)), -1201);
    EXPECT_EQ(trustRefusalCode(platform::URLError(platform::URLError::timedOut)), std::nullopt);
    EXPECT_EQ(trustRefusalMessage(-1202),
              "The system does not trust the origin's certificate (self-signed, or a private CA)");
    // This code has a more general wording, as it does not tell what was wrong with the
    // certificate.
    EXPECT_EQ(trustRefusalMessage(-1200), "The secure connection to the origin could not be established");
}

TEST(ReaderErrorTest, CasesCarryTheirTextsAndCompareByPayload) {
    EXPECT_EQ(AVIOReaderError::httpStatus(404).localizedDescription(), "Origin answered HTTP 404 for the source");
    EXPECT_EQ(AVIOReaderError::transportSecurityFailed(-1202).description(),
              "The system does not trust the origin's certificate (self-signed, or a private CA)");
    EXPECT_EQ(AVIOReaderError::httpStatus(403), AVIOReaderError::httpStatus(403));
    EXPECT_NE(AVIOReaderError::httpStatus(403), AVIOReaderError::httpStatus(404));
    // The same number in two different cases is not equal, so the comparison covers the case as
    // well as the payload.
    EXPECT_NE(AVIOReaderError::httpStatus(403), AVIOReaderError::transportSecurityFailed(403));
    EXPECT_NE(AVIOReaderError::noResponse().localizedDescription(),
              AVIOReaderError::requestTimeout().localizedDescription());
    // Read through the base class, the way a handler for platform::Error sees it. The answer on
    // cancellation matters there, since a failed source must not pass for a cancelled one.
    const platform::Error& base = AVIOReaderError::hlsPlaylistOnVODPath();
    EXPECT_EQ(base.localizedDescription(), "HLS playlist supplied to the VOD loopback path");
    EXPECT_FALSE(base.isCancellation());
}

TEST(ReaderMemoryTest, SuffixRangeDenialsAndTransportFailures) {
    SuffixRangeSupport memory;
    const auto a = url("https://suffix-a.test/x");
    // Returns true just on the call that turns failures into a denial. One failure is not enough,
    // as it may be chance.
    EXPECT_FALSE(memory.recordTransportFailure("transport: lost", a));
    memory.forgetTransportFailures(url("https://suffix-a.test/other"));  // a delivered tail resets the count
    // Counts as the first again after the reset; without that, this second failure would already
    // deny the origin.
    EXPECT_FALSE(memory.recordTransportFailure("transport: lost", a));
    EXPECT_TRUE(memory.recordTransportFailure("transport: lost again", a));
    // The reason kept is that of the failure which tipped it, not of the first.
    EXPECT_EQ(memory.deniedReason(a), "transport: lost again");
    EXPECT_FALSE(memory.recordTransportFailure("later", a));  // already denied
    // An explicit denial takes effect at once, without counting. It is stored for port 8443, so
    // the same host on its default port is unaffected.
    memory.recordDenial("status=200 (no suffix range support)", url("https://suffix-b.test:8443/y"));
    EXPECT_FALSE(memory.deniedReason(url("https://suffix-b.test/y")));  // another port, another origin
}

TEST(ReaderMemoryTest, ConnectionStartLinesFoldContiguousRanges) {
    ConnStartLogGate gate;
    // The arguments are whether the range continues the previous one, and the time in seconds. The
    // line at 100 starts the 10 s window.
    EXPECT_TRUE(gate.admit(false, 100).emit);
    EXPECT_FALSE(gate.admit(true, 103).emit);
    // 9.9 s after the last line, still inside the window, so it is folded as well.
    EXPECT_FALSE(gate.admit(true, 109.9).emit);
    auto next = gate.admit(false, 110);
    EXPECT_TRUE(next.emit);
    // The two folded starts, at 103 and 109.9, are reported with the next line, so none goes
    // missing from the count.
    EXPECT_EQ(next.suppressedSince, 2);
    EXPECT_TRUE(gate.admit(true, 121).emit);  // contiguous, but 10 s after the last line
}

TEST(ReaderMemoryTest, TransportTallyWritesTheProtocolOnceAndTheReuseLineAtTheFourthTask) {
    ReaderLog log;
    // The tally lasts for the process: each run of this test tells it of origins it has not seen.
    static int run = 0;
    const std::string tally = "tally" + std::to_string(++run);
    const auto origin = url("https://" + tally + ".test/v");
    ReaderTransportLog::record("h2", false, origin);
    // Makes six tasks with the one before. The protocol line comes from the first and the reuse
    // line at the fourth, so the counts of 1 below also show that the fifth and sixth repeat
    // neither.
    for (int i = 0; i < 5; ++i) ReaderTransportLog::record("h2", false, origin);
    // The second argument tells whether the connection was reused. This URL names its port, which
    // is therefore printed in place of the dash.
    ReaderTransportLog::record("http/1.1", true, url("http://" + tally + "-b.test:8096/v"));
    EXPECT_EQ(log.count("[AVIOReader] origin transport: h2 at https://" + tally +
                        ".test:- (multiplexed, so a per-session connection cap bounds nothing)"),
              1u);
    EXPECT_EQ(log.count("[AVIOReader] origin connections: 0 of 4 reader connections reused at https://" + tally +
                        ".test:-, every one paid a fresh handshake"),
              1u);
    EXPECT_TRUE(
        log.contains("http/1.1 at http://" + tally +
                     "-b.test:8096 (one request per connection, so a per-session connection cap bounds requests)"));
    platform::URLSessionTaskMetrics unnamed;
    // A transaction that names no protocol has nothing to tally, so its origin must not appear in
    // the log at all.
    unnamed.transactionMetrics.emplace_back();
    ReaderTransportLog::note(unnamed, url("https://" + tally + "-c.test/"));
    EXPECT_FALSE(log.contains(tally + "-c"));
}

TEST(ReaderMemoryTest, SlowReadLineAccountsForTheTime) {
    SlowReadTrace trace;
    trace.stallWaits = 1;
    trace.stallWaitMs = 1500.9;
    trace.detourMs = 900;
    trace.iterations = 4;
    // One millisecond under the threshold of 2000 gives no line, even with waits recorded.
    EXPECT_EQ(trace.report(0, 1, 1, std::nullopt, 1999), std::nullopt);
    OriginBudgetSnapshot books;
    books.inflight = 2;
    books.peakInflight = 3;
    // Milliseconds are cut, not rounded: 1500.9 is printed as 1500 and 2000.5 as 2000. The parts
    // add up to 2400.9, more than the whole, so the remainder would be -400.4 and is shown as 0.
    EXPECT_EQ(*trace.report(4096, 2, 3, books, 2000.5),
              "[AVIOReader] slow read: 2000ms at offset=4096 detour=0(900ms,0bytes) stallWaits=1(1500ms,0signaled) "
              "tailWaits=0(0ms) reconnects=0 backoff=0ms lockWait=0ms connect=0ms staleGenDropped=0b iters=4 "
              "unaccounted=0ms gen=2->3 origin=2inflight/3peak limit=none");
    // With a limit set, the number replaces none and the refusals are added to the text.
    books.limit = 1;
    books.refusals = 4;
    EXPECT_EQ(books.summary(), "origin=2inflight/3peak limit=1 refusals=4total");
}

TEST(ReaderMemoryTest, ResidentSpansServeOnlyInside) {
    // Covers offsets 100 to 149.
    ResidentSpan span(100, std::vector<std::uint8_t>(50, 7));
    std::uint8_t out[16];
    // Offset 149 is the last one held, so 1 byte is copied of the 10 asked for.
    EXPECT_EQ(span.copyBytes(out, 10, 149), 1);
    // One past the end is nullopt and not 0, so that a miss cannot be taken for the end of the
    // source. A request for 0 bytes is a miss too.
    EXPECT_EQ(span.copyBytes(out, 10, 150), std::nullopt);
    EXPECT_EQ(span.copyBytes(out, 10, 99), std::nullopt);
    EXPECT_EQ(span.copyBytes(out, 0, 120), std::nullopt);
    EXPECT_EQ(span.copyBytes(out, 16, 100), 16);
}

TEST(ReaderMemoryTest, SizeMemoryKeepsTheEightMostRecent) {
    ReaderSizeCache memory;
    auto u = [](int i) { return url(("https://sizes.test/" + std::to_string(i)).c_str()); };
    // A size of 0 is not worth keeping: remembered, it would make the source look empty.
    memory.remember(0, u(0));
    EXPECT_FALSE(memory.size(u(0)));
    for (int i = 1; i <= 8; ++i) memory.remember(i * 100, u(i));
    EXPECT_EQ(memory.size(u(1)), 100);  // marks 1 recent: 2 is the oldest now
    // The ninth entry is over the capacity of eight, so the oldest, 2, has to go. Without the
    // lookup above it would have been 1.
    memory.remember(900, u(9));
    EXPECT_EQ(memory.size(u(1)), 100);
    EXPECT_FALSE(memory.size(u(2)));
    EXPECT_EQ(memory.size(u(9)), 900);
}

TEST(ReaderMemoryTest, DetourCacheEvictsTheLeastRecentlyUsedBlock) {
    DetourBlockCache cache;
    const std::int64_t block = cache.blockSize();
    // Blocks are stored under their index, the offset divided by the block size. Each holds 16
    // bytes of its own number, so a read shows which block it came from.
    for (std::int64_t i = 1; i <= 8; ++i) cache.store(std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i)), i);
    EXPECT_TRUE(cache.block(1));  // block 1 used again: block 2 goes next
    cache.store(std::vector<std::uint8_t>(16, 9), 9);
    EXPECT_TRUE(cache.block(1));
    EXPECT_FALSE(cache.block(2));
    std::uint8_t out[32];
    // Block 9 holds 16 bytes, and 10 of them lie before this offset, so 6 are copied although 32
    // were asked for.
    EXPECT_EQ(cache.read(out, 32, 9 * block + 10), 6);
    EXPECT_EQ(out[0], 9);
    // The offset falls in block 9 but just past its stored bytes, which counts as a miss; a
    // negative offset belongs to no block.
    EXPECT_EQ(cache.read(out, 32, 9 * block + 16), std::nullopt);
    EXPECT_EQ(cache.read(out, 32, -1), std::nullopt);
    cache.removeAll();
    // The order of use must be emptied with the blocks, or it would name blocks that are gone.
    EXPECT_TRUE(cache.recency().empty());
}

TEST(OpenProfileTest, SubtitleAndRestartPresets) {
    auto subs = DemuxerOpenProfile::subtitles();
    EXPECT_EQ(subs.probesize, 4194304);
    EXPECT_EQ(subs.maxAnalyzeDuration, 5000000);
    EXPECT_TRUE(subs.skipStreamInfo);
    EXPECT_EQ(subs.readerLabel, "subs");
    // The presets are upper bounds, applied to each argument by itself. 4194303 lies below its
    // bound and is kept, while 4194305 and 5000001 are cut to 4194304 and 5000000.
    EXPECT_EQ(DemuxerOpenProfile::subtitles(4194303, 5000001).probesize, 4194303);
    EXPECT_EQ(DemuxerOpenProfile::subtitles(4194305, 5000001).maxAnalyzeDuration, 5000000);
    // There is no lower bound: a negative value passes through unchanged.
    EXPECT_EQ(DemuxerOpenProfile::subtitles(-1, 0).probesize, -1);
    const auto& restart = DemuxerOpenProfile::restartReopen();
    EXPECT_EQ(restart.boundedInitialFetch, 8388608);
    EXPECT_FALSE(restart.skipStreamInfo);
    EXPECT_EQ(restart.readerLabel, "pump");
    // restartReopen returns a reference to a shared preset, so the change is made on a copy.
    auto held = restart;
    held.avioHeldConnection = true;
    EXPECT_EQ(held.probesize, restart.probesize);
    // One differing flag makes two profiles unequal, although the probe sizes still agree.
    EXPECT_NE(held, restart);
}

}  // namespace
}  // namespace halvex
