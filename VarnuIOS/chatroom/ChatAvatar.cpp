/*
 * Draws a person's round avatar and loads the pictures it shows by address. On each draw the view
 * takes its own loaded picture, then the shared loader's cache, and otherwise starts a task that
 * asks the loader. The loader fetches over one session, reads the body in pieces under a size
 * limit, decodes it and remembers the outcome by address. The member's own message without an
 * address takes the observed store picture instead, if it belongs to the current scope. Wherever
 * no picture results, a coloured disc with the name's first letter stands in.
 */
#include "VarnuIOS/chatroom/ChatAvatar.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/avatars/AvatarOwnerScope.h"
#include "VarnuIOS/avatars/AvatarPicture.h"
#include "VarnuIOS/avatars/AvatarStore.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

ChatAvatarImages& ChatAvatarImages::shared() {
    static ChatAvatarImages images;
    return images;
}

std::shared_ptr<platform::URLSession> ChatAvatarImages::session() {
    // Built on first use and then kept, so the loads of this object share one configuration.
    if (!session_) {
        platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
        configuration.httpShouldSetCookies = false;
        configuration.httpCookieStorage = nullptr;
        configuration.timeoutIntervalForRequest = 20;
        configuration.timeoutIntervalForResource = 40;
        configuration.additionalTrustedRootCertificatesPEM = additionalTrustedRootCertificatesPEM_;
        session_ = platform::URLSession::create(configuration);
    }
    return session_;
}

ChatAvatarImages::Picture ChatAvatarImages::cached(const platform::URL& url) const {
    auto it = cache_.find(url.absoluteString());
    return it == cache_.end() ? nullptr : it->second;
}

Task<ChatAvatarImages::Picture> ChatAvatarImages::picture(platform::URL url) {
    const std::string key = url.absoluteString();
    // A stored null is a hit too: an address that failed is not requested again while its entry
    // stays.
    if (auto it = cache_.find(key); it != cache_.end()) co_return it->second;
    co_return co_await load(std::move(url));
}

Task<std::optional<platform::Data>> ChatAvatarImages::pictureBody(platform::URLSession& session,
                                                                  platform::URLRequest request) {
    std::unique_ptr<platform::URLSessionByteStream> stream = co_await session.bytes(std::move(request));
    // Any other answer shows the letter disc: its body is never read (an origin may send an error
    // page slowly or without end), and leaving the stream cancels the transfer.
    if (stream->response().statusCode() != 200) co_return std::nullopt;
    // The cast keeps the comparison signed, so a negative length would pass here and be left to
    // the count in the loop.
    if (stream->response().expectedContentLength() > static_cast<std::int64_t>(largestPicture)) co_return std::nullopt;
    platform::Data body;
    for (;;) {
        std::optional<platform::Data> piece = co_await stream->next();
        if (!piece) break;
        // Body never exceeds the limit, so the subtraction cannot wrap. With 4,194,000 of
        // 4,194,304 bytes held, a piece of 304 still fits and one of 305 ends the read with
        // nothing.
        if (piece->size() > largestPicture - body.size()) co_return std::nullopt;
        body.insert(body.end(), piece->begin(), piece->end());
    }
    co_return body;
}

Task<ChatAvatarImages::Picture> ChatAvatarImages::load(platform::URL url) {
    const std::string key = url.absoluteString();
    Picture picture;
    const auto scheme = url.scheme();
    // The scheme is compared in lower case, so "HTTPS" passes. An address that fails this test
    // makes no request and is remembered as null.
    if (scheme && platform::lowercased(*scheme) == "https" && url.host()) {
        try {
            platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 20);
            request.httpShouldHandleCookies = false;
            request.setValue("image/*", "Accept");
            if (auto body = co_await pictureBody(*session(), std::move(request))) picture = decodeAvatarPicture(*body);
        } catch (...) {
            picture = nullptr;  // the letter disc stays
        }
    }
    // The map is ordered by address, so at 256 entries the one dropped is the first in string
    // order, not the oldest.
    if (cache_.size() >= keptPictures) cache_.erase(cache_.begin());
    cache_[key] = picture;
    co_return picture;
}

std::string ChatAvatar::initial(const std::string& name) {
    return platform::uppercased(platform::prefixGraphemes(name, 1));
}

Node ChatAvatar::body() {
    std::shared_ptr<const Bitmap> picture;
    if (url_) {
        // The cache lets a newly made view show a known picture on its first draw, before its task
        // has run.
        picture = loaded_.get() ? loaded_.get() : ChatAvatarImages::shared().cached(*url_);
    } else if (selfMessage_) {
        const AvatarOwnerScope scope = environment().value<AvatarOwnerScope>(std::string(avatarOwnerScopeKey));
        auto store = environmentObject<AvatarStore>();
        const auto& image = observe(store->image).get();
        // The store's picture counts only when both account and environment match the scope and
        // the account is at least 1, so another owner's picture is not drawn here.
        if (store->owner() == scope.accountID && store->environment() == scope.environment && scope.accountID >= 1) picture = image;
    }
    Node content;
    if (picture) {
        content = Image(picture).resizable().scaledTo(ContentMode::fill);
    } else {
        Node disc = Circle().fill(selfMessage_ ? AppTheme::success() : AppTheme::accent());
        Node letter = Text(initial(name_)).font(Font::headline()).foregroundStyle(AppTheme::onAccent());
        content = ZStack({disc, letter});
    }
    // Filling can make the picture overflow its square; the circle cuts that off.
    content.frame(size_, size_).clipShape(Shape::circle());
    // A picture found in the cache still runs the task, which puts it into the view's own state,
    // where a later eviction cannot remove it.
    if (url_ && !loaded_.get()) {
        auto loaded = loaded_.binding();
        const platform::URL url = *url_;
        content.task(url.absoluteString(), TaskPriority::userInitiated, [loaded, url]() -> Task<void> {
            auto picture = co_await ChatAvatarImages::shared().picture(url);
            // A null result leaves the state untouched, so the letter disc remains.
            if (!platform::isCancelled() && picture) loaded.set(picture);
        });
    }
    return content;
}

}  // namespace varnu
