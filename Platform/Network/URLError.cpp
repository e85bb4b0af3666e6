#include "Platform/Network/URLError.h"

namespace platform {

URLError::URLError(Code code, std::string failingURL, std::shared_ptr<const ErrorDetail> underlying)
    : Error(descriptionFor(code)),
      code_(code),
      failingURL_(std::move(failingURL)),
      underlying_(std::move(underlying)) {}

ErrorDetail URLError::asDetail() const { return ErrorDetail{errorDomain, code_, localizedDescription(), underlying_}; }

// The texts are the Simplified Chinese ones: the app is localized in that language alone, and the
// phone gives such an app the system's error texts in it whatever the device's language. Screens
// show them as they stand, often after a prefix of their own ("切换失败，已保留原线路：").
std::string URLError::descriptionFor(Code code) {
    switch (code) {
        case cancelled: return "已取消";
        case badURL: return "网址无效。";
        case timedOut: return "请求超时。";
        case unsupportedURL: return "不支持的网址。";
        case cannotFindHost: return "找不到使用指定主机名的服务器。";
        case cannotConnectToHost: return "无法连接到服务器。";
        case networkConnectionLost: return "网络连接已中断。";
        case httpTooManyRedirects: return "重定向次数过多。";
        case notConnectedToInternet: return "网络连接似乎已断开。";
        case badServerResponse: return "服务器返回了错误的响应。";
        case cannotDecodeContentData: return "无法解码内容数据。";
        case cannotParseResponse: return "无法解析服务器的响应。";
        case dataLengthExceedsMaximum: return "资源超过了大小上限。";
        case secureConnectionFailed: return "发生 SSL 错误，无法与服务器建立安全连接。";
        case serverCertificateHasBadDate: return "此服务器的证书已过期。";
        case serverCertificateUntrusted: return "此服务器的证书无效。";
        case serverCertificateHasUnknownRoot: return "此服务器的证书由未知的证书颁发机构签发。";
        case serverCertificateNotYetValid: return "此服务器的证书尚未生效。";
        case clientCertificateRejected: return "服务器不接受该证书。";
        case clientCertificateRequired: return "服务器要求提供客户端证书。";
        case cannotWriteToFile: return "无法写入文件。";
        case unknown: break;
    }
    return "发生未知错误。";
}

}  // namespace platform
