#pragma once
// AppUpdateService: finds out whether a newer build of the app is published and, when the member
// agrees, downloads its package, verifies it and keeps it in the app's Documents folder
// ("Downloads"). The manifest is read from https://<release host>/releases/ios/stable/latest.json;
// a package is fetched only from https on that host under "/releases/ios/stable/" (every redirect
// hop is held to the same rule), streamed to a private temporary file that may not grow past the
// size the manifest gives, checked against that size and its SHA-256 off the main thread, and only
// then moved into place, never over an existing file. Nothing is run: the member shares or saves
// the file. A package that is too large, too small or of another digest is deleted and reported.
//
// The digest comes from the manifest on the same host, so the check is as strong as that host's
// HTTPS: it catches a broken or swapped transfer, not a compromised release host (there is no
// signature; `signed` only changes the prompt's text).
//
// Nothing happens by itself: the update card makes one service and drives it. State lives on the
// main executor; the two operations guard against each other there before their first await, and
// keep the service alive until they end. The session is its own (no cache, no cookies, request
// time-out 30 s, resource time-out 30 min, no wait for connectivity); the manifest's read has
// manifestReadLimit in all.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/settings/update/AppReleaseManifest.h"
#include "VarnuIOS/settings/update/AppUpdateServiceOptions.h"

namespace platform {
class URLSession;
}

namespace varnu {

class AppUpdateService : public std::enable_shared_from_this<AppUpdateService> {
public:
    static constexpr std::string_view expectedBundleIdentifier = "com.varnu.ios";
    static constexpr std::string_view releasePathPrefix = "/releases/ios/stable/";
    // The most of a manifest read; a longer answer fails the check.
    static constexpr std::size_t maximumManifestBytes = 1024 * 1024;
    // How long the manifest's read may take as a whole, on the options' clock: the session's
    // limits are a package's (30 min), and a host that trickles a manifest a byte at a time would
    // hold the check, and every press of the card's button, that long. A read past it fails the
    // check as a time-out.
    static constexpr std::chrono::seconds manifestReadLimit{30};

    explicit AppUpdateService(AppUpdateServiceOptions options = {});
    ~AppUpdateService();

    platform::Published<bool> isChecking{false};
    platform::Published<bool> isDownloading{false};
    platform::Published<std::optional<AppReleaseManifest>> latestRelease;
    platform::Published<std::optional<std::filesystem::path>> savedFile;
    platform::Published<std::string> statusText;

    // Reads and judges the manifest; true only for a newer build the device's system allows.
    // Returns false at once, changing nothing, while a check or a download runs.
    platform::Task<bool> checkForUpdates();
    // Downloads, verifies and saves the package of latestRelease; the outcome goes to statusText
    // and savedFile. Returns at once while a check or a download runs, or without a release.
    platform::Task<void> downloadLatestRelease();

    // The executor its state lives on (the options', else the main executor).
    platform::Executor& executor() const;
    const std::string& releaseHost() const { return releaseHost_; }
    // https://<release host>/releases/ios/stable/latest.json
    const platform::URL& manifestURL() const { return manifestURL_; }
    bool isTrustedReleaseURL(const platform::URL& url) const { return isTrustedReleaseURL(url, releaseHost_); }

    // The running app's version ("CFBundleShortVersionString", else "0.0.0") and build
    // ("CFBundleVersion" read as a signed decimal, else 0).
    static std::pair<std::string, std::int64_t> installedVersion();
    // Whether version `a` with build `x` is older than `b` with `y`: dotted parts compared as
    // integers from the left (empty parts dropped, a missing or unreadable part 0), then builds.
    static bool isVersion(std::string_view a, std::int64_t x, std::string_view olderThan, std::int64_t y);
    // https only, exactly the release host, no port but 443, no user or password, a decoded path
    // under "/releases/ios/stable/" without a ".." component.
    static bool isTrustedReleaseURL(const platform::URL& url, std::string_view releaseHost);
    // Checks the downloaded file against the manifest (validated once more, its size, its SHA-256
    // read in 1 MiB pieces) and moves it into `downloadsDirectory` under the artifact's file name,
    // or "<name>-<8 characters of a new UUID>.ipa" when that is taken; never replaces a file.
    // Throws AppUpdateError for a wrong size or digest, the file system's error otherwise. Any
    // thread (the service runs it on the blocking pool).
    static std::filesystem::path verifyAndSave(const std::filesystem::path& downloadedFile,
                                               const AppReleaseManifest& release,
                                               const std::filesystem::path& downloadsDirectory,
                                               std::string_view releaseHost);
    // The member's text for a failure: an AppUpdateError's own, the time-out's and the offline
    // texts for those URL errors, else `fallback`.
    static std::string userMessage(std::exception_ptr error, std::string_view fallback);

private:
    platform::Task<std::filesystem::path> downloadPackage(const AppReleaseManifest& release);
    std::filesystem::path downloadsDirectory() const;

    AppUpdateServiceOptions options_;
    std::string releaseHost_;
    platform::URL manifestURL_;
    std::shared_ptr<platform::URLSession> session_;
};

}  // namespace varnu
