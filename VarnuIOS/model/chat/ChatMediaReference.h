#pragma once
// ChatMediaReference: what a media marker in a chat message names. Chat messages carry text only;
// a message whose whole, untrimmed text is one marker is a media message:
//   uploaded image  "[图片:" + 32 lower-case hex digits + "]"
//   sticker         "[贴纸:bqb-" + 16 lower-case hex digits + "]"
//   emoji GIF       "[GIF]" LF https://<emoji host>/s/e/notoemoji/latest/<4-8 hex>/512.gif
//   linked GIF      "[GIF]" LF https://<raw-file host>/googlefonts/noto-emoji/...
// ("[贴纸]" is read as a GIF header too). Reading is cheap (prefix, suffix and length tests
// first) and never fails: anything else is no marker. A value record; any thread. The two GIF
// hosts are settings (setGIFHosts), read under a lock.
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/URL.h"

namespace varnu {

struct ChatMediaReference {
    std::optional<std::string> id;    // an uploaded-image, sticker ("bqb-…") or emoji-GIF ("gif-…") id
    std::optional<platform::URL> url; // a linked GIF; present only without an id

    // The reference of a whole message text, or none.
    static std::optional<ChatMediaReference> parse(std::string_view text);
    // https, no user, password, port, query or fragment; the emoji host, or the raw-file host with
    // a path under "/googlefonts/noto-emoji/". Hosts compared as exact text.
    static bool isAllowedGIFURL(const platform::URL& url);
    // Every character one of 0-9 and a-f (the empty text too).
    static bool isLowercaseHex(std::string_view text);

    // An id of exactly 32 characters and no address.
    bool isUploadedImage() const { return id && id->size() == 32 && !url; }
    bool isSticker() const { return id && id->rfind("bqb-", 0) == 0; }

    // The hosts of the GIF rule. The emoji host serves animated emoji under
    // "/s/e/notoemoji/latest/"; the raw-file host serves the emoji font's repository files. An
    // empty host is refused (no GIF of that kind reads as a marker).
    static std::string emojiGIFHost();
    static std::string rawGIFHost();
    static void setGIFHosts(std::string emojiHost, std::string rawHost);

    bool operator==(const ChatMediaReference&) const = default;
};

}  // namespace varnu
