/*
 * Checks how errors are sorted and worded once their concrete type is hidden behind an
 * exception_ptr or a base reference. isCancellation tells a cancelled operation from a failure,
 * localizedDescription gives the sentence for the user, and errorText gives text for a log line.
 * The three take any exception, including null and types outside std::exception. The concrete
 * errors must also keep their own details, such as codes, kinds and paths, beside the shared text.
 */
#include "Platform/Foundation/Error.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/CryptoError.h"
#include "Platform/Foundation/DecodingError.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/RegexError.h"

#include <gtest/gtest.h>

namespace {

// An Error with a free choice of text and of the cancellation answer, so the tests can have a
// failure that means cancellation without being a CancellationError.
class SampleError : public platform::Error {
public:
    SampleError(std::string text, bool cancelled) : Error(std::move(text)), cancelled_(cancelled) {}
    bool isCancellation() const noexcept override { return cancelled_; }

private:
    bool cancelled_;
};

}  // namespace

TEST(Error, OnePredicateTellsCancellationFromFailureAndOneTextIsShown) {
    struct Case {
        std::exception_ptr error;
        bool cancellation;
        std::string shown;
        bool cancellationError;  // the CancellationError itself, not a failure that means one
    };
    // A cancellation shows no text, even when the error carries some, as "cancelled" does here.
    // Null is neither a failure nor a cancellation and also shows nothing, while the thrown int
    // gets the general sentence because it has no message to offer.
    const Case cases[] = {
        {nullptr, false, "", false},
        {std::make_exception_ptr(platform::CancellationError()), true, "", true},
        {std::make_exception_ptr(SampleError("网络不可用", false)), false, "网络不可用", false},
        {std::make_exception_ptr(SampleError("cancelled", true)), true, "", false},
        {std::make_exception_ptr(std::runtime_error("disk full")), false, "disk full", false},
        {std::make_exception_ptr(42), false, "未知错误", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::isCancellation(c.error), c.cancellation) << c.shown;
        EXPECT_EQ(platform::localizedDescription(c.error), c.shown);
        // Narrower than isCancellation: SampleError("cancelled", true) passes that one and must
        // fail this one.
        EXPECT_EQ(platform::isCancellationError(c.error), c.cancellationError) << c.shown;
    }
    SampleError e("x", false);
    // Seen as std::exception, the error must keep its text through what() and its own cancellation
    // answer.
    const std::exception& asStd = e;
    EXPECT_STREQ(asStd.what(), "x");
    EXPECT_FALSE(platform::isCancellation(asStd));
    EXPECT_TRUE(platform::isCancellation(platform::CancellationError()));
}

TEST(Error, FoundationErrorsShowTheirMessageThroughTheBase) {
    const platform::CryptoError crypto(platform::CryptoError::Kind::decryptFailed, "padding does not check out");
    const platform::RegexError regex(platform::RegexError::Kind::invalidPattern, "unbalanced parenthesis",
                                     "U_REGEX_MISMATCHED_PAREN", 3);
    // Calls through Error pointers, so the message has to reach the base and not just the derived
    // class.
    const platform::Error* asBase[] = {&crypto, &regex};
    EXPECT_EQ(asBase[0]->localizedDescription(), crypto.message());
    EXPECT_EQ(asBase[1]->localizedDescription(), regex.message());
    // The message stands alone; the ICU code is kept apart and read through icuError().
    EXPECT_STREQ(regex.what(), "unbalanced parenthesis");
    EXPECT_EQ(regex.icuError(), "U_REGEX_MISMATCHED_PAREN");
    // Stored by its static type CryptoError, so the copy inside the pointer keeps the full object.
    EXPECT_FALSE(platform::isCancellation(std::make_exception_ptr(crypto)));
}

TEST(Error, TheTextOfAFailureForALogLineDescribesCancellationsAndTakesTheFallbackForTheRest) {
    struct Case {
        std::exception_ptr error;
        std::string text;
    };
    // Unlike the text for the user, a log line names cancellations: "cancelled" appears here where
    // localizedDescription gives an empty string. The int and null have no text and take the
    // default fallback.
    const Case cases[] = {
        {std::make_exception_ptr(SampleError("网络不可用", false)), "网络不可用"},
        {std::make_exception_ptr(SampleError("cancelled", true)), "cancelled"},
        {std::make_exception_ptr(platform::CancellationError()), "CancellationError"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
        {std::make_exception_ptr(42), "unknown error"},
        {nullptr, "unknown error"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::errorText(c.error), c.text);
    EXPECT_EQ(platform::errorText(std::make_exception_ptr(42), "未知错误"), "未知错误");
    // An empty fallback is used as given and not replaced by the default.
    EXPECT_EQ(platform::errorText(std::make_exception_ptr(42), {}), "");
    // 123456 stands for a number the system has no name for; errnoText must still match strerror.
    for (const int code : {ENOENT, ENOSPC, EPIPE, 123456}) {
        // Copied first: the text of an unknown code lives in a buffer that the next strerror frees.
        const std::string expected = std::strerror(code);
        EXPECT_EQ(platform::errnoText(code), expected);
    }
}

TEST(Error, FileAndDecodingErrorsKeepTheirCodesAndShowTheirSentenceInTheAppsLanguage) {
    using platform::CocoaError;
    struct CocoaCase {
        CocoaError::Code code;
        int number;
        std::string text;
    };
    // The numbers pin the values of the codes, so renumbering the enum fails here even when the
    // sentences stay right.
    const CocoaCase cocoa[] = {
        {CocoaError::fileNoSuchFile, 4, "文件不存在。"},
        {CocoaError::fileReadNoPermission, 257, "无法打开文件，因为你没有查看它的权限。"},
        {CocoaError::fileReadCorruptFile, 259, "无法打开文件，因为它的格式不正确。"},
        {CocoaError::fileWriteUnknown, 512, "无法保存文件。"},
        {CocoaError::fileWriteOutOfSpace, 640, "无法保存文件，因为空间不足。"},
        {CocoaError::propertyListReadCorrupt, 3840, "无法读取数据，因为它的格式不正确。"},
        // A code the layer has no sentence for names itself, as the platform does.
        {static_cast<CocoaError::Code>(1), 1, "无法完成操作。（NSCocoaErrorDomain 错误 1。）"},
    };
    for (const auto& c : cocoa) {
        // Adds the code's number to any failure below, as the checks themselves do not print it.
        SCOPED_TRACE(c.number);
        const CocoaError error(c.code);
        EXPECT_EQ(static_cast<int>(error.code()), c.number);
        EXPECT_EQ(CocoaError::descriptionFor(c.code), c.text);
        // The sentence must be the same by code alone and after the error has been stored as an
        // exception_ptr.
        EXPECT_EQ(platform::localizedDescription(std::make_exception_ptr(error)), c.text);
    }
    EXPECT_STREQ(CocoaError::errorDomain, "NSCocoaErrorDomain");

    using Kind = platform::DecodingError::Kind;
    struct DecodingCase {
        Kind kind;
        std::string text;
    };
    // Four kinds share two sentences: both missing-data kinds read alike, and so do both
    // bad-format kinds.
    const DecodingCase decoding[] = {
        {Kind::keyNotFound, "无法读取数据，因为数据缺失。"},
        {Kind::valueNotFound, "无法读取数据，因为数据缺失。"},
        {Kind::typeMismatch, "无法读取数据，因为它的格式不正确。"},
        {Kind::dataCorrupted, "无法读取数据，因为它的格式不正确。"},
    };
    for (const auto& c : decoding) {
        const platform::DecodingError error(c.kind, "works[3].digest");
        EXPECT_EQ(error.localizedDescription(), c.text);
        // As the sentence does not tell all kinds apart or give the place, the kind and the path
        // must remain readable on the error.
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.codingPath(), "works[3].digest");
    }
}
