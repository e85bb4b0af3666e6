#include <exception>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Foundation/Error.h"
#include "Platform/Network/URLError.h"

using platform::URLError;

namespace {

struct CodeText {
    URLError::Code code;
    int number;
    const char* text;
};

// Every code the URL-loading layer reports, with the sentence a screen shows for it.
const CodeText codeTexts[] = {
    {URLError::unknown, -1, "发生未知错误。"},
    {URLError::cancelled, -999, "已取消"},
    {URLError::badURL, -1000, "网址无效。"},
    {URLError::timedOut, -1001, "请求超时。"},
    {URLError::unsupportedURL, -1002, "不支持的网址。"},
    {URLError::cannotFindHost, -1003, "找不到使用指定主机名的服务器。"},
    {URLError::cannotConnectToHost, -1004, "无法连接到服务器。"},
    {URLError::networkConnectionLost, -1005, "网络连接已中断。"},
    {URLError::httpTooManyRedirects, -1007, "重定向次数过多。"},
    {URLError::notConnectedToInternet, -1009, "网络连接似乎已断开。"},
    {URLError::badServerResponse, -1011, "服务器返回了错误的响应。"},
    {URLError::cannotDecodeContentData, -1016, "无法解码内容数据。"},
    {URLError::cannotParseResponse, -1017, "无法解析服务器的响应。"},
    {URLError::dataLengthExceedsMaximum, -1103, "资源超过了大小上限。"},
    {URLError::secureConnectionFailed, -1200, "发生 SSL 错误，无法与服务器建立安全连接。"},
    {URLError::serverCertificateHasBadDate, -1201, "此服务器的证书已过期。"},
    {URLError::serverCertificateUntrusted, -1202, "此服务器的证书无效。"},
    {URLError::serverCertificateHasUnknownRoot, -1203, "此服务器的证书由未知的证书颁发机构签发。"},
    {URLError::serverCertificateNotYetValid, -1204, "此服务器的证书尚未生效。"},
    {URLError::clientCertificateRejected, -1205, "服务器不接受该证书。"},
    {URLError::clientCertificateRequired, -1206, "服务器要求提供客户端证书。"},
    {URLError::cannotWriteToFile, -3003, "无法写入文件。"},
};

}  // namespace

TEST(URLError, EveryCodeKeepsItsNumberAndShowsItsSentenceInTheAppsLanguage) {
    std::set<std::string> seen;
    for (const auto& c : codeTexts) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(static_cast<int>(c.code), c.number);
        EXPECT_EQ(URLError::descriptionFor(c.code), c.text);

        const URLError error(c.code, "https://media.invalid/a.m3u8");
        EXPECT_EQ(error.localizedDescription(), c.text);
        EXPECT_STREQ(error.what(), c.text);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.failingURLString(), "https://media.invalid/a.m3u8");
        EXPECT_EQ(error.isCancellation(), c.code == URLError::cancelled);

        const auto head = error.asDetail();
        EXPECT_EQ(head.domain, "NSURLErrorDomain");
        EXPECT_EQ(head.code, c.number);
        EXPECT_EQ(head.description, c.text);

        // No two codes read alike: the member can tell a refused certificate from a lost connection.
        EXPECT_TRUE(seen.insert(c.text).second) << c.text;
    }
    // A number outside the layer's codes reads as the unknown failure.
    EXPECT_EQ(URLError::descriptionFor(static_cast<URLError::Code>(-1234)), "发生未知错误。");
    EXPECT_STREQ(URLError::errorDomain, "NSURLErrorDomain");
}

TEST(URLError, AScreenShowsTheSentenceAndNothingForACancelledLoad) {
    const auto failed = std::make_exception_ptr(URLError(URLError::cannotConnectToHost, "http://127.0.0.1:1/"));
    EXPECT_EQ(platform::localizedDescription(failed), "无法连接到服务器。");
    EXPECT_FALSE(platform::isCancellation(failed));

    const auto cancelled = std::make_exception_ptr(URLError(URLError::cancelled, "http://127.0.0.1:1/"));
    EXPECT_TRUE(platform::isCancellation(cancelled));
    EXPECT_EQ(platform::localizedDescription(cancelled), "");
}
