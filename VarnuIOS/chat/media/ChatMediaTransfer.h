#pragma once
// Moving chat media bytes: one guarded download routine for both the portal's media requests and
// linked GIFs, the request of a linked GIF, and the short text a failed load shows. The portal's
// media request and the upload are PortalClient's (chatMediaRequest, uploadChatMedia).
//
// A download makes its own ephemeral session (no cookie store, 20 s per request, 40 s in all)
// with a redirect guard that follows only redirects to the same scheme, host and port as the
// request (compared as written); a declined redirect ends as a non-200 answer. Status 200 and an
// "image/" type are required; an announced or received body above 4 MiB is refused as soon as it
// shows. The session is invalidated on every way out; cancelling the caller cancels the transfer.
#include <exception>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"

namespace varnu {

inline constexpr std::size_t largestChatMediaBody = 4 * 1024 * 1024;

// The download. Throws URLError badURL (no URL), PortalError server ("登录已过期，请重新登录" for 401,
// else "媒体暂不可用"; code "chat_media") for a status other than 200, URLError
// dataLengthExceedsMaximum for an oversized or non-image answer, and the transfer's own errors.
// `additionalTrustedRootCertificatesPEM`: roots trusted besides the system's (the portal client's,
// for a loopback https portal in tests).
platform::Task<platform::Data> downloadChatMedia(platform::URLRequest request,
                                                 std::vector<std::string> additionalTrustedRootCertificatesPEM = {});

// GET `url`, 60 s, cookies off, only "Accept: image/*".
platform::URLRequest linkedGIFRequest(const platform::URL& url);

// What the image view shows for a failed load of `reference`: "登录已过期" for a 401, "图片已过期或
// 不存在" for a 404 of an uploaded image, else "图片暂不可用".
std::string chatMediaFailureText(const ChatMediaReference& reference, const std::exception_ptr& error);

}  // namespace varnu
