#include "VarnuIOS/chatroom/ChatMediaImage.h"

#include <typeindex>

#include "VarnuIOS/chat/media/ChatMediaCache.h"
#include "VarnuIOS/chat/media/ChatMediaTransfer.h"
#include "VarnuIOS/chatroom/ChatAnimatedImage.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

Node ChatMediaImage::body() {
    // The load task holds the window's cache: the window may go first (the app's cache stays).
    std::shared_ptr<ChatMediaCache> cache(std::shared_ptr<void>(), &ChatMediaCache::shared());
    if (auto it = environment().objects.find(std::type_index(typeid(ChatMediaCache))); it != environment().objects.end()) {
        cache = std::static_pointer_cast<ChatMediaCache>(it->second);
    }
    const auto& media = media_.get();
    const auto& failure = failure_.get();
    Node content;
    if (media) {
        content = view<AnimatedChatImage>(media);
    } else if (!failure) {
        content = ProgressView();
    } else {
        content = Label(*failure, "photo.badge.exclamationmark").font(Font::caption()).foregroundStyle(AppTheme::muted());
    }
    // The frame is the view's one stable node: what it shows inside changes kind (spinner, picture,
    // label), while the load task, the tap and the preview stay with the frame. Tied to the
    // changing content, each change would end the task and start it again from the spinner.
    Node frame = ZStack({content});
    frame.frame(width_, height_).clipShape(Shape::rectangle()).contentShape(Shape::rectangle());
    auto showing = showingPreview_.binding();
    if (previewEnabled_) {
        const bool loaded = static_cast<bool>(media);
        frame.onTapGesture([showing, loaded] {
            if (loaded) showing.set(true);
        });
        auto shown = media;
        frame.sheet(showing, [shown, showing]() -> Node {
            if (!shown) return EmptyView();
            Node done = Button("完成", [showing] { showing.set(false); });
            Node image = view<AnimatedChatImage>(shown);
            done.attribute("toolbarPlacement", "confirmationAction");
            image.padding(16).navigationTitle("图片").navigationBarTitleDisplayMode("inline").toolbar({done});
            return NavigationStack(image);
        });
    }
    if (!client_) return frame;
    const std::string identity = client_->baseURL().absoluteString() + "|" + text_;
    auto mediaBinding = media_.binding();
    auto failureBinding = failure_.binding();
    auto client = client_;
    const std::string text = text_;
    frame.task(identity, TaskPriority::userInitiated,
               [cache, client, text, mediaBinding, failureBinding]() -> Task<void> {
                   mediaBinding.set(nullptr);
                   failureBinding.set(std::nullopt);
                   auto reference = ChatMediaReference::parse(text);
                   if (!reference) co_return;  // the spinner stays: rows show this view for markers only
                   ChatMediaCache::Media loaded;
                   std::exception_ptr error;
                   try {
                       loaded = co_await cache->media(*reference, client);
                   } catch (...) {
                       error = std::current_exception();
                   }
                   if (platform::isCancelled()) co_return;
                   if (loaded) mediaBinding.set(std::move(loaded));
                   else failureBinding.set(chatMediaFailureText(*reference, error));
               });
    return frame;
}

Node ChatReplyContent::body() {
    if (client_ && ChatMediaReference::parse(text_)) return view<ChatMediaImage>(text_, client_, 48, 36, false);
    Node quoted = Text(text_);
    quoted.font(Font::caption()).foregroundStyle(AppTheme::muted()).lineLimit(2);
    return quoted;
}

}  // namespace varnu
