/*
 * Prepares a picture for sending in a chat, or sends the text of existing media, and keeps what a
 * retry needs. Pictures are decoded and encoded as PNG on the blocking pool; the state is set
 * after the await, once the whole result is there. sendImage() uploads the picture and posts the
 * resulting text through the caller's send function, while sendMarker() posts a given text
 * directly. The preparing, submitting, preview and retry values double as guards that keep these
 * steps from overlapping. A refused send leaves its content and request key in place, so trying
 * again repeats the same request.
 */
#include "VarnuIOS/chat/media/ChatMediaComposerState.h"

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::Task;

namespace {

// Both the source bytes and the PNG made from them are decoded under these limits; only the byte
// limit differs from the defaults.
ChatImageLimits sourceLimits() {
    ChatImageLimits limits;
    limits.maximumBytes = ChatMediaComposerState::largestSource;
    return limits;
}

// The bitmap gets its own copy of the encoded PNG bytes, not decoded pixels, so the caller may
// move its data away afterwards.
ChatMediaComposerState::Picture pictureOf(const platform::Data& png, int width, int height) {
    auto bitmap = std::make_shared<platform::ui::Bitmap>();
    bitmap->mimeType = "image/png";
    bitmap->bytes.assign(png.begin(), png.end());
    bitmap->pixelWidth = width;
    bitmap->pixelHeight = height;
    return bitmap;
}

// What the pool work hands back, so that the work itself never touches the composer's state.
struct PreparedPicture {
    platform::Data png;
    int width = 0, height = 0;
};

}  // namespace

ChatMediaComposerState::ChatMediaComposerState() : imageKey_(platform::UUID().uuidString()) {}

// Returns a PNG within longestSide and largestPNG or throws cannotDecodeContentData, whichever
// step failed. A source of exactly largestSource bytes is still accepted.
platform::Data ChatMediaComposerState::preparedPNG(const platform::Data& bytes) {
    const platform::URLError unreadable(platform::URLError::cannotDecodeContentData);
    if (bytes.empty() || bytes.size() > largestSource) throw unreadable;
    auto thumbnail = decodeChatImageThumbnail(bytes, longestSide, sourceLimits());
    if (!thumbnail) throw unreadable;
    platform::Data png = encodeChatImagePNG(*thumbnail);
    // One encoding: a picture whose PNG is too large is refused, not tried again smaller.
    if (png.empty() || png.size() > largestPNG) throw unreadable;
    return png;
}

// Like preparedPNG(), but reports failure as nullopt and does not check largestPNG; prepare()
// applies that limit when it gets the result.
std::optional<platform::Data> ChatMediaComposerState::pastedPNG(const platform::Data& bytes) {
    if (bytes.empty() || bytes.size() > largestSource) return std::nullopt;
    auto picture = decodeChatImageThumbnail(bytes, longestSide, sourceLimits());
    if (!picture) return std::nullopt;
    platform::Data png = encodeChatImagePNG(*picture);
    if (png.empty()) return std::nullopt;
    return png;
}

Task<void> ChatMediaComposerState::prepare(platform::Data bytes, std::optional<PortalChatMessage> reply) {
    // A picture or marker still waiting must be sent or cancelled first. The call then returns
    // without changing the error or any other state.
    if (preparing.get() || submitting.get() || preview.get() || retry.get()) co_return;
    preparing = true;
    error = std::string();
    std::optional<PreparedPicture> prepared;
    // Named before the co_await: g++ 12 destroys a non-trivial temporary of a co_await expression twice.
    auto work = [bytes = std::move(bytes)] {
        PreparedPicture result;
        result.png = preparedPNG(bytes);
        // The preview shows what will be sent: the PNG's own size.
        auto size = decodeChatImageThumbnail(result.png, longestSide, sourceLimits());
        if (!size) throw platform::URLError(platform::URLError::cannotDecodeContentData);
        result.width = size->width;
        result.height = size->height;
        return result;
    };
    try {
        auto awaiter = platform::blocking(std::move(work));
        prepared = co_await std::move(awaiter);
    } catch (...) {
        // Whatever went wrong, the user sees the one unreadable text set below.
        prepared.reset();
    }
    if (!prepared) {
        error = std::string(unreadableText);
        preparing = false;
        co_return;
    }
    preview = pictureOf(prepared->png, prepared->width, prepared->height);
    imageData_ = std::move(prepared->png);
    imageReply_ = std::move(reply);
    // A new picture is a new request, so it gets its own key, and the text uploaded for an earlier
    // picture must not be sent with it.
    imageKey_ = platform::UUID().uuidString();
    uploadedText_.reset();
    preparing = false;
}

// Converts the pasted bytes to PNG first and then takes the same path as a chosen picture,
// including its guards and limits.
Task<void> ChatMediaComposerState::preparePasted(platform::Data bytes, std::optional<PortalChatMessage> reply) {
    std::optional<platform::Data> png;
    auto work = [bytes = std::move(bytes)] { return pastedPNG(bytes); };  // named: see prepare()
    try {
        auto awaiter = platform::blocking(std::move(work));
        png = co_await std::move(awaiter);
    } catch (...) {
        png.reset();
    }
    if (!png) {
        error = std::string(unreadablePasteText);
        co_return;
    }
    // This local task hides the member of the same name until the end of the function.
    auto preparing = prepare(std::move(*png), std::move(reply));
    co_await std::move(preparing);
}

Task<void> ChatMediaComposerState::sendImage(std::shared_ptr<PortalClient> client, bool demo, Send send) {
    if (submitting.get() || !imageData_) co_return;
    submitting = true;
    error = std::string();
    // In demo mode nothing is uploaded or sent: the picture is dropped and the demo text takes its
    // place.
    if (demo) {
        reset();
        error = std::string(demoText);
        submitting = false;
        co_return;
    }
    // The uploaded text outlives a refused send. If the upload succeeds and the send is refused,
    // the next call skips the upload and sends the same text with the same key.
    if (!uploadedText_) {
        std::exception_ptr failure;
        try {
            if (!client) throw platform::URLError(platform::URLError::badURL);
            // The picture cannot change during the upload, since prepare() and cancel() both
            // return while submitting is set.
            auto upload = client->uploadChatMedia(*imageData_);
            std::string marker = co_await std::move(upload);
            uploadedText_ = std::move(marker);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A cancelled upload shows no error. In either case the picture stays, and the next
            // call uploads it again.
            if (!platform::isCancelled()) error = platform::localizedDescription(failure);
            submitting = false;
            co_return;
        }
    }
    bool accepted = false;
    try {
        // Without a send function the result stays false, which counts as a refusal.
        if (send) {
            auto posting = send(ChatOutgoingMedia{*uploadedText_, imageKey_, imageReply_});
            accepted = co_await std::move(posting);
        }
    } catch (...) {
        accepted = false;
    }
    if (accepted) reset();
    else error = std::string(imageRefusedText);
    submitting = false;
}

Task<void> ChatMediaComposerState::sendMarker(std::string text, std::optional<PortalChatMessage> reply, Send send) {
    if (submitting.get() || preparing.get() || preview.get()) co_return;
    // Text that does not parse as a media reference is ignored without an error.
    if (!ChatMediaReference::parse(text)) co_return;
    const auto& waiting = retry.get();
    // While one marker waits for its retry, another text is turned down, so the waiting one is not
    // overwritten and its key lost.
    if (waiting && waiting->text != text) {
        error = std::string(otherRetryText);
        co_return;
    }
    // A retry is the first attempt again: its text, its request key and its reply.
    ChatOutgoingMedia media = waiting
                                  ? *waiting
                                  : ChatOutgoingMedia{std::move(text), platform::UUID().uuidString(), std::move(reply)};
    // Saved before the await, so a refusal or an exception leaves the marker ready for a retry;
    // only acceptance clears it. The reference named waiting points into this value and must not
    // be relied on for the old one from here on.
    retry = media;
    submitting = true;
    error = std::string();
    bool accepted = false;
    try {
        if (send) {
            auto posting = send(media);
            accepted = co_await std::move(posting);
        }
    } catch (...) {
        accepted = false;
    }
    if (accepted) retry = std::nullopt;
    else error = std::string(markerRefusedText);
    submitting = false;
}

void ChatMediaComposerState::cancel() {
    // A send under way cannot be withdrawn here, and its data must stay in place until it ends.
    if (submitting.get()) return;
    reset();
    error = std::string();
}

// Drops the picture, its uploaded text and reply, and a waiting marker. The error and the busy
// flags are left to the caller, and the image key stays until prepare() replaces it.
void ChatMediaComposerState::reset() {
    preview = nullptr;
    imageData_.reset();
    uploadedText_.reset();
    imageReply_.reset();
    retry = std::nullopt;
}

}  // namespace varnu
