#include "VarnuIOS/chatroom/ChatMediaImage.h"

#include <typeindex>

#include "Platform/Concurrency/Blocking.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"
#include "VarnuIOS/chat/media/ChatMediaCache.h"
#include "VarnuIOS/chat/media/ChatMediaTransfer.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

Node ChatMediaImage::body() {
    ChatMediaCache* cache = &ChatMediaCache::shared();
    if (auto it = environment().objects.find(std::type_index(typeid(ChatMediaCache))); it != environment().objects.end()) {
        cache = static_cast<ChatMediaCache*>(it->second.get());
    }
    const auto& picture = picture_.get();
    const auto& failure = failure_.get();
    Node content;
    if (picture) {
        content = Image(picture).resizable().scaledTo(ContentMode::fit);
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
        const bool loaded = static_cast<bool>(picture);
        frame.onTapGesture([showing, loaded] {
            if (loaded) showing.set(true);
        });
        auto shown = picture;
        frame.sheet(showing, [shown, showing]() -> Node {
            if (!shown) return EmptyView();
            Node done = Button("完成", [showing] { showing.set(false); });
            Node image = Image(shown).resizable().scaledTo(ContentMode::fit);
            image.padding(16).navigationTitle("图片").navigationBarTitleDisplayMode("inline").toolbar({done});
            return NavigationStack(image);
        });
    }
    if (!client_) return frame;
    const std::string identity = client_->baseURL().absoluteString() + "|" + text_;
    auto pictureBinding = picture_.binding();
    auto failureBinding = failure_.binding();
    auto client = client_;
    const std::string text = text_;
    frame.task(identity, TaskPriority::userInitiated,
               [cache, client, text, pictureBinding, failureBinding]() -> Task<void> {
                   pictureBinding.set(nullptr);
                   failureBinding.set(std::nullopt);
                   auto reference = ChatMediaReference::parse(text);
                   if (!reference) co_return;  // the spinner stays: rows show this view for markers only
                   std::shared_ptr<const Bitmap> shown;
                   std::exception_ptr error;
                   try {
                       ChatMediaCache::Media media = co_await cache->media(*reference, client);
                       auto first = media->frames().front();
                       auto encode = [first]() {
                           auto bitmap = std::make_shared<Bitmap>();
                           platform::Data png = encodeChatImagePNG(*first);
                           bitmap->mimeType = "image/png";
                           bitmap->bytes.assign(png.begin(), png.end());
                           bitmap->pixelWidth = first->width;
                           bitmap->pixelHeight = first->height;
                           return std::shared_ptr<const Bitmap>(std::move(bitmap));
                       };
                       shown = co_await platform::blocking(std::move(encode));
                   } catch (...) {
                       error = std::current_exception();
                   }
                   if (platform::isCancelled()) co_return;
                   if (shown) pictureBinding.set(std::move(shown));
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
