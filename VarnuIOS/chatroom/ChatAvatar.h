#pragma once
// ChatAvatar: the round picture of a person in the chat and at the game tables. With an address it
// shows the picture loaded from there (the letter disc while it loads or when it fails); for the
// member's own message without an address, the member's avatar from the AvatarStore of the
// current owner scope; otherwise a disc with the first letter of the name, upper-cased (success
// colour for the member, accent for others). Main executor only.
//
// Pictures by address come from outside the portal: only https is loaded, without portal headers
// or cookies, at most 4 MiB, and only a PNG, JPEG, GIF or still WebP of sane dimensions is shown.
// Loaded pictures stay in a small memory cache for the run.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace platform {
class URLRequest;
class URLSession;
}  // namespace platform

namespace varnu {

// Loads avatar pictures by address for ChatAvatar. Main executor only (the transfer runs on the
// session's engine).
class ChatAvatarImages {
public:
    using Picture = std::shared_ptr<const platform::ui::Bitmap>;
    static constexpr std::size_t largestPicture = 4 * 1024 * 1024;
    static constexpr std::size_t keptPictures = 256;

    // The app's loader trusts the system's roots; a loader of its own may trust more (a test's
    // loopback origin).
    ChatAvatarImages() = default;
    explicit ChatAvatarImages(std::vector<std::string> additionalTrustedRootCertificatesPEM)
        : additionalTrustedRootCertificatesPEM_(std::move(additionalTrustedRootCertificatesPEM)) {}

    static ChatAvatarImages& shared();
    // The picture at `url`, or null (not https, unreachable, too large, no picture). Never throws
    // but for a cancellation of the caller.
    platform::Task<Picture> picture(platform::URL url);
    // A picture already loaded, or null.
    Picture cached(const platform::URL& url) const;

private:
    platform::Task<Picture> load(platform::URL url);
    // The body of a 200 answer of at most largestPicture bytes; nothing for any other answer.
    static platform::Task<std::optional<platform::Data>> pictureBody(platform::URLSession& session,
                                                                     platform::URLRequest request);
    std::shared_ptr<platform::URLSession> session();

    std::vector<std::string> additionalTrustedRootCertificatesPEM_;
    std::shared_ptr<platform::URLSession> session_;
    std::map<std::string, Picture> cache_;
};

class ChatAvatar : public platform::ui::View {
public:
    ChatAvatar(std::optional<platform::URL> url, std::string name, bool selfMessage, double size)
        : url_(std::move(url)), name_(std::move(name)), selfMessage_(selfMessage), size_(size) {}
    platform::ui::Node body() override;

    // The disc's letter: the first user-perceived character, upper-cased; empty for an empty name.
    static std::string initial(const std::string& name);

private:
    std::optional<platform::URL> url_;
    std::string name_;
    bool selfMessage_;
    double size_;
    platform::ui::State<std::shared_ptr<const platform::ui::Bitmap>> loaded_{this, nullptr};
};

}  // namespace varnu
