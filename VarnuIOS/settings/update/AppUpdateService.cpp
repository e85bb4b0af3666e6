/*
 * Turns a published manifest into a saved package in two separate steps: checkForUpdates fills
 * latestRelease, and downloadLatestRelease does nothing until that holds a release. The second
 * step runs downloadPackage, which streams into a temporary file, and then hands that file to
 * verifyAndSave on the blocking pool, passing copies so that the service's state is not touched
 * from there. The helpers report trouble by throwing; the two operations catch it, let userMessage
 * choose the text, and lower their busy flag last. Redirect hops and the package's final address
 * go through the same isTrustedReleaseURL rule.
 */
#include "VarnuIOS/settings/update/AppUpdateService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Network/TransferLimit.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "Platform/System/Bundle.h"
#include "Platform/System/Device.h"
#include "VarnuIOS/settings/update/AppUpdateError.h"

namespace varnu {

namespace fs = std::filesystem;
using platform::Task;

namespace {

// Bytes read and hashed at a time by verifyAndSave, so memory use does not grow with the package.
constexpr std::size_t hashPiece = 1024 * 1024;

// Every redirect hop of the service's loads is held to the trusted release addresses: a hop
// elsewhere is not followed, and its 3xx becomes the answer (which fails the load).
class ReleaseRedirectPolicy : public platform::URLSessionDelegate {
public:
    explicit ReleaseRedirectPolicy(std::string host) : host_(std::move(host)) {}
    void willPerformHTTPRedirection(platform::URLSessionTask&, const platform::HTTPURLResponse&,
                                    platform::URLRequest next,
                                    std::function<void(std::optional<platform::URLRequest>)> completion) override {
        // The hop is judged by its target before any request goes there, so an untrusted address
        // is never contacted by way of a redirect.
        if (AppUpdateService::isTrustedReleaseURL(next.url, host_)) {
            completion(std::move(next));
        } else {
            completion(std::nullopt);
        }
    }

private:
    // The policy's own copy: the session shares ownership of this object, so it must not refer to
    // a string inside the service.
    std::string host_;
};

// Splits at the dots and reads each piece as a decimal number. "1..2" gives {1, 2} because empty
// pieces are dropped, "1.x.3" gives {1, 0, 3} because an unreadable piece still holds its place as
// 0, and an empty text gives no parts at all.
std::vector<std::int64_t> versionParts(std::string_view version) {
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    while (start <= version.size()) {
        std::size_t dot = version.find('.', start);
        if (dot == std::string_view::npos) dot = version.size();
        if (dot > start)
            parts.push_back(platform::parseStrictDecimalInt64(version.substr(start, dot - start)).value_or(0));
        // After the last piece dot equals the size, so this steps past the end and stops the loop.
        start = dot + 1;
    }
    return parts;
}

// Version 1.4.0 with build 27 reads "1.4.0（27）", with full-width brackets to suit the Chinese text
// around it.
std::string buildText(const AppReleaseManifest& release) {
    return release.versionName + "（" + std::to_string(release.buildNumber) + "）";
}

// The device's system version as major.minor.patch.
std::string systemVersionText() {
    std::vector<std::int64_t> parts = versionParts(platform::Device::current().systemVersion());
    parts.resize(3, 0);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

// A file descriptor closed when it goes.
struct OpenFile {
    // A negative value stands for an open that failed; callers test for it, and the destructor
    // then has nothing to close.
    int fd = -1;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    // Not copyable, since two owners would close the same descriptor twice, and the second close
    // could hit a file opened in between.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// Reads errno as it builds the exception, so call it straight after the failing system call,
// before anything else can change errno.
[[noreturn]] void failWithErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// One write may take fewer bytes than it was given, so the loop goes on from where the last one
// stopped: if 4 of 10 bytes are taken, the next call offers the 6 from offset 4.
void writeAll(int fd, const platform::Data& bytes, const fs::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A signal arriving before anything was written is no failure; the same bytes are offered
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failWithErrno("cannot write the downloaded package", path);
        written += static_cast<std::size_t>(n);
    }
}

// For clean-up, where a throw would replace the failure being reported. A file already gone is
// fine, and an empty path means that no file was handed over.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    if (!path.empty()) fs::remove(path, ignored);
}

}  // namespace

// The initialisers depend on the order in which the header declares the members: options_, then
// releaseHost_, then manifestURL_, which is built from the host. A setting that is not a plain
// host name comes back empty from releaseHostFromSetting and gives way to appReleaseHost().
AppUpdateService::AppUpdateService(AppUpdateServiceOptions options)
    : options_(std::move(options)),
      releaseHost_(releaseHostFromSetting(options_.releaseHost).empty() ? appReleaseHost()
                                                                        : releaseHostFromSetting(options_.releaseHost)),
      manifestURL_(*platform::URL::parse("https://" + releaseHost_ + std::string(releasePathPrefix) + "latest.json")) {
    auto configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = 30;
    configuration.timeoutIntervalForResource = 1800;
    configuration.waitsForConnectivity = false;
    configuration.httpShouldSetCookies = false;
    configuration.requestCachePolicy = platform::URLRequest::CachePolicy::reloadIgnoringLocalCacheData;
    configuration.additionalTrustedRootCertificatesPEM = options_.additionalTrustedRootCertificatesPEM;
    configuration.hostResolver = options_.hostResolver;
    configuration.connectPort = options_.connectPort;
    session_ = platform::URLSession::create(configuration, std::make_shared<ReleaseRedirectPolicy>(releaseHost_));
}

AppUpdateService::~AppUpdateService() {
    // The two operations hold a shared pointer to the service while they run, so this is reached
    // once neither still needs the session.
    if (session_) session_->invalidateAndCancel();
}

Task<bool> AppUpdateService::checkForUpdates() {
    if (isChecking.get() || isDownloading.get()) co_return false;
    // Needs a service owned by a std::shared_ptr; on any other object shared_from_this throws
    // std::bad_weak_ptr.
    auto self = shared_from_this();  // a running check keeps the service
    isChecking = true;
    // Cleared before the load, so a check that fails or finds nothing newer leaves no earlier
    // release for downloadLatestRelease to fetch.
    latestRelease = std::nullopt;
    statusText = std::string("正在检查公网最新版本…");
    std::exception_ptr failure;
    try {
        platform::URLRequest request(manifestURL_, platform::URLRequest::CachePolicy::reloadIgnoringLocalCacheData, 20);
        platform::Clock& clock = options_.clock ? *options_.clock : platform::systemClock();
        // The lambda borrows request, which stays alive in this coroutine's frame until the await
        // is over.
        auto answer = co_await platform::withinTransferLimit<platform::URLSessionDataResult>(
            clock, manifestReadLimit, manifestURL_, [&] { return session_->data(request, maximumManifestBytes); });
        // Tested before the body is looked at, so an error page is not taken for a broken
        // manifest. A redirect that the policy refused also ends here, with its 3xx status.
        if (answer.response.statusCode() != 200) throw AppUpdateError("暂时无法读取最新版本，请稍后重试。");
        if (answer.truncated)
            throw AppReleaseManifestDecodingError("the release manifest is longer than the most read");
        AppReleaseManifest manifest = AppReleaseManifest::decode(answer.data);
        manifest.validate(expectedBundleIdentifier, releaseHost_);
        // Whether the build is newer is settled before whether the system can run it, so a device
        // that already has the latest build is told so and not asked for a newer iOS.
        const auto [version, build] = installedVersion();
        // Equal version and build count as up to date. Installed 1.9.0 (12) against published
        // 1.10.0 (3) is an update: 9 is less than 10, and the builds are not compared.
        if (!isVersion(version, build, manifest.versionName, manifest.buildNumber)) {
            statusText = std::string("当前已是最新版本");
            isChecking = false;
            co_return false;
        }
        // Both builds are 0, so the dotted parts alone decide: system 16.4.0 meets a minimum of
        // "16.4", while a minimum of "17" throws.
        if (isVersion(systemVersionText(), 0, manifest.minimumOSVersion, 0))
            throw AppUpdateError("新版本需要 iOS " + manifest.minimumOSVersion + " 或更高版本。");
        statusText = "发现新版本 " + buildText(manifest);
        // Comes after the status text, because the move empties the manifest that buildText reads.
        latestRelease = std::move(manifest);
        isChecking = false;
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    statusText = userMessage(failure, "检查版本失败，请稍后重试。");
    isChecking = false;
    co_return false;
}

Task<void> AppUpdateService::downloadLatestRelease() {
    if (isChecking.get() || isDownloading.get() || !latestRelease.get()) co_return;
    auto self = shared_from_this();  // a running download keeps the service
    // A copy, because downloadPackage refers to it across its awaits and latestRelease is a public
    // field that may change meanwhile.
    const AppReleaseManifest release = *latestRelease.get();
    isDownloading = true;
    statusText = "正在下载 " + buildText(release) + "…";
    fs::path downloaded;
    std::exception_ptr failure;
    try {
        // Judged again before its address is used, as latestRelease can be set from outside the
        // class.
        release.validate(expectedBundleIdentifier, releaseHost_);
        downloaded = co_await downloadPackage(release);
        statusText = std::string("下载完成，正在校验并保存…");
        const fs::path folder = downloadsDirectory();
        const std::string host = releaseHost_;
        // Captures copies and not the service, since it runs on another thread.
        auto verify = [downloaded, release, folder, host] { return verifyAndSave(downloaded, release, folder, host); };
        fs::path saved = co_await platform::blocking(std::move(verify));
        savedFile = saved;
        statusText = std::string("已保存：文件 → 我的 iPhone → Varnu 社区 → Downloads");
        removeQuietly(downloaded);  // gone already after the move; a copy across file systems leaves it
        isDownloading = false;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Still empty when downloadPackage threw, as that method deletes its own partial file; set
    // when verifyAndSave refused the package.
    removeQuietly(downloaded);
    statusText = userMessage(failure, "下载或保存失败，请重试。");
    isDownloading = false;
}

Task<fs::path> AppUpdateService::downloadPackage(const AppReleaseManifest& release) {
    platform::URLRequest request(release.artifact.url, platform::URLRequest::CachePolicy::reloadIgnoringLocalCacheData,
                                 60);
    std::unique_ptr<platform::URLSessionByteStream> body = co_await session_->bytes(std::move(request));
    const platform::HTTPURLResponse& response = body->response();
    // The response's address is the one that finally answered, which may differ from the
    // manifest's after redirects.
    if (response.statusCode() != 200 || !isTrustedReleaseURL(response.url())) {
        body->cancel();
        throw AppUpdateError("下载失败，请稍后重试。");
    }
    // A package announced larger than the manifest's size is refused before a byte is kept.
    if (auto length = response.value("Content-Length")) {
        // Only a larger announcement is refused. With a manifest size of 1000, a declared 1001
        // stops here, while 900, or a missing or unreadable length, goes on to the running count
        // below and the exact size check in verifyAndSave.
        if (auto declared = platform::parseStrictDecimalInt64(*length); declared && *declared > release.artifact.size) {
            body->cancel();
            throw AppUpdateError("下载文件不完整，请重新下载。");
        }
    }
    const fs::path folder = platform::FileLocations::temporaryDirectory() / "AppUpdates";
    platform::FileLocations::createPrivateDirectory(folder);
    // A new name for each download, and O_EXCL makes the open fail if the name exists, so no
    // earlier file is written into.
    const fs::path file = folder / (platform::UUID().uuidString() + ".download");
    // Shared with the write closures, so the descriptor stays open until a write on the pool has
    // finished with it.
    auto out = std::make_shared<OpenFile>(platform::FileLocations::openPrivateFile(file, O_WRONLY | O_CREAT | O_EXCL));
    if (out->fd < 0) failWithErrno("cannot create the download file", file);
    std::exception_ptr failure;
    try {
        std::int64_t received = 0;
        while (auto piece = co_await body->next()) {
            // Counted before writing, so the piece that crosses the limit never reaches the file.
            received += static_cast<std::int64_t>(piece->size());
            // The package may not grow past the size the manifest gives: the load stops there.
            if (received > release.artifact.size) {
                body->cancel();
                throw AppUpdateError("下载文件不完整，请重新下载。");
            }
            auto write = [out, bytes = std::move(*piece), file] { writeAll(out->fd, bytes, file); };
            // Waiting for each write before asking for the next piece keeps the bytes in order and
            // stops pieces from piling up in memory.
            co_await platform::blocking(std::move(write));
        }
        // Some storage errors only surface when data is flushed; here they fail the download
        // instead of passing unnoticed.
        if (::fsync(out->fd) != 0) failWithErrno("cannot write the downloaded package", file);
    } catch (...) {
        failure = std::current_exception();
    }
    // Gives up the descriptor before the file is deleted or handed on for verification.
    out.reset();
    if (failure) {
        removeQuietly(file);
        std::rethrow_exception(failure);
    }
    co_return file;
}

platform::Executor& AppUpdateService::executor() const {
    // The cast gives both branches the same type, so the result is a reference to an existing
    // executor.
    return options_.executor ? *options_.executor : static_cast<platform::Executor&>(platform::mainExecutor());
}

fs::path AppUpdateService::downloadsDirectory() const {
    if (options_.downloadsDirectory) return *options_.downloadsDirectory;
    return platform::FileLocations::documentsDirectory() / "Downloads";
}

// With neither key present the app counts as 0.0.0 (0), so any manifest that passes validate,
// whose build must be positive, is newer.
std::pair<std::string, std::int64_t> AppUpdateService::installedVersion() {
    const platform::Bundle& bundle = platform::Bundle::main();
    std::string version = bundle.stringForInfoDictionaryKey(platform::Bundle::shortVersionKey).value_or("0.0.0");
    const std::string build = bundle.stringForInfoDictionaryKey(platform::Bundle::versionKey).value_or("0");
    return {std::move(version), platform::parseStrictDecimalInt64(build).value_or(0)};
}

// "1.2" and "1.2.0" compare as equal because missing parts count as 0, and then the builds decide.
bool AppUpdateService::isVersion(std::string_view a, std::int64_t x, std::string_view b, std::int64_t y) {
    const std::vector<std::int64_t> left = versionParts(a), right = versionParts(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::int64_t l = i < left.size() ? left[i] : 0;
        const std::int64_t r = i < right.size() ? right[i] : 0;
        if (l != r) return l < r;
    }
    return x < y;
}

bool AppUpdateService::isTrustedReleaseURL(const platform::URL& url, std::string_view releaseHost) {
    if (url.scheme() != std::optional<std::string>("https")) return false;
    const auto host = url.host();
    // An empty releaseHost trusts no address at all.
    if (!host || releaseHost.empty() || *host != releaseHost) return false;
    if (url.port() && *url.port() != 443) return false;
    if (url.user() || url.password()) return false;
    const std::string path = url.path();
    if (!path.starts_with(releasePathPrefix)) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        // Compares whole components. "/releases/ios/stable/../beta/a.ipa" has the right prefix but
        // resolves outside it, so it is refused; "a..b.ipa" is an ordinary name and passes.
        if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
        start = slash + 1;
    }
    return true;
}

fs::path AppUpdateService::verifyAndSave(const fs::path& downloadedFile, const AppReleaseManifest& release,
                                         const fs::path& folder, std::string_view releaseHost) {
    // The steps below lean on this: a positive size makes the unsigned cast exact, and a file name
    // without separators keeps the destination directly inside folder.
    release.validate(expectedBundleIdentifier, releaseHost);
    std::error_code sizeError;
    const std::uintmax_t size = fs::file_size(downloadedFile, sizeError);
    // The cheap test comes first, so a package of the wrong length is not read through for its
    // digest.
    if (sizeError || size != static_cast<std::uintmax_t>(release.artifact.size))
        throw AppUpdateError("下载文件不完整，请重新下载。");

    {
        // The enclosing block closes the file before it is linked or copied.
        OpenFile in(platform::FileLocations::openPrivateFile(downloadedFile, O_RDONLY));
        if (in.fd < 0) failWithErrno("cannot open the downloaded package", downloadedFile);
        platform::SHA256::Hasher hasher;
        std::vector<std::uint8_t> piece(hashPiece);
        while (true) {
            const ssize_t n = ::read(in.fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failWithErrno("cannot read the downloaded package", downloadedFile);
            if (n == 0) break;
            hasher.update(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)));
        }
        // Both sides are lower case, so a manifest may give its digest in capitals.
        if (platform::lowercaseHexString(hasher.finalize()) != platform::lowercased(release.artifact.sha256))
            throw AppUpdateError("下载文件校验失败，请重新下载。");
    }

    platform::FileLocations::createPrivateDirectory(folder);
    // A link never replaces what is there; the download's own name goes once the link is made.
    auto place = [&](const fs::path& destination) {
        // link creates the new name or fails with EEXIST in a single step, so a file that appears
        // at the last moment is not overwritten, as it would be by a rename.
        if (::link(downloadedFile.c_str(), destination.c_str()) == 0) {
            removeQuietly(downloadedFile);
            return true;
        }
        // False means only that the name is taken and the caller may try another; other failures
        // throw.
        if (errno == EEXIST) return false;
        if (errno != EXDEV && errno != EPERM) failWithErrno("cannot move the downloaded package", destination);
        // Another file system (or one without links): a copy that refuses an existing file.
        fs::copy_file(downloadedFile, destination, fs::copy_options::none);
        removeQuietly(downloadedFile);
        return true;
    };
    fs::path destination = folder / release.artifact.fileName;
    // The exists test matters for the copy branch, where a taken name makes copy_file throw
    // instead of returning false. With plain links, place alone would notice it.
    if (!fs::exists(destination) && place(destination)) return destination;
    const std::string stem = fs::path(release.artifact.fileName).stem().string();
    // If "Varnu-1.4.0.ipa" is taken, the result looks like "Varnu-1.4.0-3F2A9C1B.ipa"; stem()
    // drops only the last extension.
    destination = folder / (stem + "-" + platform::UUID().uuidString().substr(0, 8) + ".ipa");
    // A clash on this second name is not retried; it is thrown, and the member sees the fallback
    // text.
    if (!place(destination))
        throw fs::filesystem_error("cannot move the downloaded package", destination,
                                   std::make_error_code(std::errc::file_exists));
    return destination;
}

// Rethrows the stored exception to sort it by type. Details of decoding or file system errors are
// not shown: they match no typed handler and end in the fallback, as does a null pointer.
std::string AppUpdateService::userMessage(std::exception_ptr error, std::string_view fallback) {
    if (!error) return std::string(fallback);
    try {
        std::rethrow_exception(error);
    } catch (const AppUpdateError& e) {
        return e.message();
    } catch (const platform::URLError& e) {
        if (e.code() == platform::URLError::timedOut) return "连接超时，请稍后重试。";
        if (e.code() == platform::URLError::notConnectedToInternet ||
            e.code() == platform::URLError::networkConnectionLost)
            return "网络未连接，请联网后重试。";
    } catch (...) {
    }
    return std::string(fallback);
}

}  // namespace varnu
