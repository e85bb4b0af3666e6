/*
 * Keeps each keychain item in a file of its own, named by a hash of service and account. The four
 * item operations take one process-wide lock, refuse while locked_ is set and find the file
 * through itemPath(). add() and update() write the encoded item to a synced temporary file first
 * and then give it its name with link() or rename(), so a reader meets a complete item, old or
 * new. readItem() decodes a file and sorts what can go wrong into outcomes that the callers turn
 * into status codes.
 */
#include "Platform/Security/Keychain.h"

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Platform/Foundation/SHA256.h"

namespace platform {
namespace {

// One lock for every Keychain object: two objects on one directory must not interleave an
// existence check with a write.
std::mutex& itemsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Starts every item file. decode() refuses other beginnings, so changing it makes the items
// already stored read as damaged.
constexpr std::string_view fileMagic = "VARNUKC1";

// Writes a 32-bit length, high byte first, then the bytes: "ab" becomes 00 00 00 02 61 62.
// nextField in decode() reads this layout, so the two must change together.
void appendField(Data& out, std::string_view bytes) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string_view asText(const Data& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

struct StoredItem {
    std::string service;
    std::string account;
    KeychainAccessibility accessibility = KeychainAccessibility::whenUnlocked;
    Data data;
};

// The fields carry no tags; decode() tells them apart by this order alone.
Data encode(const StoredItem& item) {
    Data out(fileMagic.begin(), fileMagic.end());
    appendField(out, item.service);
    appendField(out, item.account);
    appendField(out, rawValue(item.accessibility));
    appendField(out, asText(item.data));
    return out;
}

std::optional<StoredItem> decode(const Data& bytes) {
    if (bytes.size() < fileMagic.size() || asText(bytes).substr(0, fileMagic.size()) != fileMagic) return std::nullopt;
    std::size_t offset = fileMagic.size();
    auto nextField = [&]() -> std::optional<std::string_view> {
        // offset never passes bytes.size(), so the subtraction cannot wrap. Comparing what is left
        // with length, here and below, also avoids an overflow in offset + length.
        if (bytes.size() - offset < 4) return std::nullopt;
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length = length << 8 | bytes[offset + static_cast<std::size_t>(i)];
        offset += 4;
        if (bytes.size() - offset < length) return std::nullopt;
        const std::string_view field = asText(bytes).substr(offset, length);
        offset += length;
        return field;
    };
    const auto service = nextField();
    const auto account = nextField();
    const auto accessibility = nextField();
    const auto data = nextField();
    // A field that fails does not stop the calls after it, so all four are tested here. The offset
    // test refuses a file with bytes after the last field.
    if (!service || !account || !accessibility || !data || offset != bytes.size()) return std::nullopt;
    const auto level = keychainAccessibilityFromRawValue(*accessibility);
    if (!level) return std::nullopt;
    // The fields are views into bytes, so they are copied before the caller's buffer can go away.
    return StoredItem{std::string(*service), std::string(*account), *level, Data(data->begin(), data->end())};
}

enum class ReadOutcome { found, missing, damaged, failed };

ReadOutcome readItem(const std::filesystem::path& path, const KeychainQuery& query, StoredItem& out) {
    // With O_NOFOLLOW a symbolic link at the item's name is not followed: open() fails with ELOOP,
    // which ends as failed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // An item file the app may not read (its mode changed: every item is written 0600) holds no
    // item it can ever have again: damaged, like one of other bytes.
    if (fd < 0)
        return errno == ENOENT ? ReadOutcome::missing : errno == EACCES ? ReadOutcome::damaged : ReadOutcome::failed;
    // Anything but a file at an item's name (a folder) is no item either: damaged, as a file of
    // other bytes would be, so that deleting it and adding the item again mends it.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ReadOutcome::damaged;
    }
    const auto bytes = readDescriptor(fd);
    ::close(fd);
    if (!bytes) return ReadOutcome::failed;
    auto item = decode(*bytes);
    // The names inside must be the ones asked for; anything else is a damaged or foreign file.
    if (!item || item->service != query.service || item->account != query.account) return ReadOutcome::damaged;
    out = std::move(*item);
    return ReadOutcome::found;
}

bool ensureDirectory(const std::filesystem::path& directory) {
    try {
        FileLocations::createPrivateDirectory(directory);  // it and its missing parents 0700, an open one closed
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
    struct stat info {};
    // lstat() looks at the name itself, so a symbolic link does not pass as a directory. The mask
    // 077 refuses any right for group or others: 0700 passes, 0750 does not.
    return ::lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) == 0;
}

// A new, replaced or removed name is a change to the directory, which needs its own fsync() to
// outlast a power loss. This is best effort: callers report success either way.
void syncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes the bytes to a new 0600 file beside `finalPath`; returns its path, or none on failure.
std::optional<std::filesystem::path> writeTemporary(const std::filesystem::path& finalPath, const Data& bytes) {
    // mkstemp() fills in the X's in place, so pattern then holds the real path. Lying beside
    // finalPath keeps the file on the same file system, which link() and rename() require.
    std::string pattern = finalPath.string() + ".tmp.XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::nullopt;
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    // write() may take less than it is offered: if 60 of 100 bytes go out, the next round offers
    // the other 40.
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The bytes must reach the disk before the file gets its final name, or a crash could leave
    // that name on incomplete contents.
    ok = ok && ::fsync(fd) == 0;
    // close() comes first in the expression so that it runs even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(pattern.c_str());
        return std::nullopt;
    }
    return std::filesystem::path(pattern);
}

// Never destroyed: a pool thread may still ask for the shared keychain while the process exits,
// after static objects are gone.
std::shared_ptr<Keychain>& sharedSlot() {
    static auto* keychain = new std::shared_ptr<Keychain>();
    return *keychain;
}

std::mutex& sharedMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

}  // namespace

// encode() stores these strings in the item files, so renaming one makes items written with the
// old text undecodable.
std::string_view rawValue(KeychainAccessibility accessibility) {
    switch (accessibility) {
    case KeychainAccessibility::whenUnlocked: return "whenUnlocked";
    case KeychainAccessibility::afterFirstUnlock: return "afterFirstUnlock";
    case KeychainAccessibility::whenUnlockedThisDeviceOnly: return "whenUnlockedThisDeviceOnly";
    case KeychainAccessibility::afterFirstUnlockThisDeviceOnly: return "afterFirstUnlockThisDeviceOnly";
    case KeychainAccessibility::whenPasscodeSetThisDeviceOnly: return "whenPasscodeSetThisDeviceOnly";
    }
    return "whenUnlocked";
}

// A new level has to join this list as well as the switch in rawValue(); otherwise its items can
// be written but read back as damaged.
std::optional<KeychainAccessibility> keychainAccessibilityFromRawValue(std::string_view raw) {
    for (auto candidate : {KeychainAccessibility::whenUnlocked, KeychainAccessibility::afterFirstUnlock,
                           KeychainAccessibility::whenUnlockedThisDeviceOnly,
                           KeychainAccessibility::afterFirstUnlockThisDeviceOnly,
                           KeychainAccessibility::whenPasscodeSetThisDeviceOnly}) {
        if (rawValue(candidate) == raw) return candidate;
    }
    return std::nullopt;
}

Keychain::Keychain(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::filesystem::path Keychain::defaultDirectory() {
    return FileLocations::keychainDirectory();
}

std::shared_ptr<Keychain> Keychain::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    // Made on first use, and again on the next call after setShared() was given null.
    if (!slot) slot = std::make_shared<Keychain>(defaultDirectory());
    return slot;
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(keychain);
}

std::filesystem::path Keychain::itemPath(const std::string& service, const std::string& account) const {
    // Length-prefixed so ("ab", "c") and ("a", "bc") name different files.
    Data key;
    appendField(key, service);
    appendField(key, account);
    // The digest is plain hex, so a "/" or ".." in a service or account cannot lead out of
    // directory_.
    return directory_ / (SHA256::hexDigest(key) + ".item");
}

void Keychain::setLocked(bool locked) {
    std::lock_guard lock(itemsMutex());
    locked_ = locked;
}

OSStatus Keychain::add(const KeychainItem& item) {
    std::lock_guard lock(itemsMutex());
    if (locked_) return errSecInteractionNotAllowed;
    if (!ensureDirectory(directory_)) return errSecIO;
    const auto path = itemPath(item.service, item.account);
    // Missing attributes are filled in here: whenUnlocked for the accessibility, empty bytes for
    // the data.
    StoredItem stored{item.service, item.account, item.accessibility.value_or(KeychainAccessibility::whenUnlocked),
                      item.data.value_or(Data{})};
    const auto temporary = writeTemporary(path, encode(stored));
    if (!temporary) return errSecIO;
    // link() refuses an existing name, so the duplicate check and the write are one step.
    const int linked = ::link(temporary->c_str(), path.c_str());
    // Saved at once because unlink() may overwrite errno. Removing the temporary name is right in
    // both cases: after a successful link() the file lives on under path.
    const int linkError = errno;
    ::unlink(temporary->c_str());
    // A damaged file also occupies the name, so adding over it reports a duplicate until
    // deleteItem() has removed it.
    if (linked != 0) return linkError == EEXIST ? errSecDuplicateItem : errSecIO;
    syncDirectory(directory_);
    return errSecSuccess;
}

OSStatus Keychain::copyMatching(const KeychainQuery& query, std::optional<KeychainItem>* result) {
    std::lock_guard lock(itemsMutex());
    // Cleared before any return, so a failed call leaves no earlier item behind. A null result
    // turns the call into a check that the item exists and can be read.
    if (result) result->reset();
    if (locked_) return errSecInteractionNotAllowed;
    StoredItem stored;
    switch (readItem(itemPath(query.service, query.account), query, stored)) {
    case ReadOutcome::missing: return errSecItemNotFound;
    case ReadOutcome::damaged: return errSecDecode;
    case ReadOutcome::failed: return errSecIO;
    case ReadOutcome::found: break;
    }
    if (result) {
        KeychainItem item{stored.service, stored.account, std::nullopt, std::nullopt};
        if (query.returnData) item.data = std::move(stored.data);
        if (query.returnAttributes) item.accessibility = stored.accessibility;
        *result = std::move(item);
    }
    return errSecSuccess;
}

OSStatus Keychain::update(const KeychainQuery& query, const KeychainAttributesToUpdate& changes) {
    std::lock_guard lock(itemsMutex());
    if (locked_) return errSecInteractionNotAllowed;
    // Tested before the disk is touched, so an empty change gives errSecParam even when there is
    // no such item.
    if (!changes.data && !changes.accessibility) return errSecParam;
    const auto path = itemPath(query.service, query.account);
    StoredItem stored;
    switch (readItem(path, query, stored)) {
    case ReadOutcome::missing: return errSecItemNotFound;
    case ReadOutcome::damaged: return errSecDecode;
    case ReadOutcome::failed: return errSecIO;
    case ReadOutcome::found: break;
    }
    // Only the fields given are replaced; the others go back as they were read, which is why the
    // whole item is loaded first.
    if (changes.data) stored.data = *changes.data;
    if (changes.accessibility) stored.accessibility = *changes.accessibility;
    const auto temporary = writeTemporary(path, encode(stored));
    if (!temporary) return errSecIO;
    // rename() replaces the existing file in one step, where link() would refuse. If it fails, the
    // old item is still in place.
    if (::rename(temporary->c_str(), path.c_str()) != 0) {
        ::unlink(temporary->c_str());
        return errSecIO;
    }
    syncDirectory(directory_);
    return errSecSuccess;
}

// Works by name without reading the file, so a damaged item can be deleted like any other.
OSStatus Keychain::deleteItem(const KeychainQuery& query) {
    std::lock_guard lock(itemsMutex());
    if (locked_) return errSecInteractionNotAllowed;
    const auto path = itemPath(query.service, query.account);
    if (::unlink(path.c_str()) != 0) {
        // ENOTDIR means something above the item is not a folder, so no item can exist there.
        if (errno == ENOENT || errno == ENOTDIR) return errSecItemNotFound;
        // A folder at the item's name (a damaged item, see readItem) goes with what it holds: the
        // name is the item's alone.
        std::error_code ec;
        // Linux's unlink() answers EISDIR for a folder; any other error ends here without
        // remove_all() being tried.
        if (errno != EISDIR || std::filesystem::remove_all(path, ec) == static_cast<std::uintmax_t>(-1) || ec)
            return errSecIO;
    }
    syncDirectory(directory_);
    return errSecSuccess;
}

}  // namespace platform
