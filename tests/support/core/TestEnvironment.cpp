/*
 * Gives tests their places on disk and reads files back for them. Scratch directories and
 * screenshots share one root, taken from VARNU_TEST_TMP or made per user in the system temp
 * directory, and each path that uses the root first creates it and narrows it to its owner.
 * Scratch directories go with their object, while the screenshots folder is left in place. Of the
 * two readers, one throws on an unreadable file and the other returns empty text.
 */
#include "tests/support/core/TestEnvironment.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace varnu::testing {
namespace {

// An empty VARNU_TEST_TMP counts as unset. The user id in the fallback name keeps users of one
// temp directory apart.
std::filesystem::path scratchRoot() {
    if (const char* root = std::getenv("VARNU_TEST_TMP"); root && *root) {
        return root;
    }
    return std::filesystem::temp_directory_path() / ("varnu-tests-" + std::to_string(::getuid()));
}

// A label becomes one path component: "a/b" gives "a_b". The cast is needed because isalnum is
// undefined for negative char values.
std::string sanitized(const std::string& label) {
    std::string out;
    for (char c : label) {
        out.push_back((std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_');
    }
    return out.empty() ? "test" : out;
}

}  // namespace

ScratchDirectory::ScratchDirectory(const std::string& label) {
    // Shared by all instances in the process, so equal labels still get different names; the
    // process id separates programs running at once.
    static std::atomic<unsigned> counter{0};
    auto root = scratchRoot();
    std::filesystem::create_directories(root);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = root / (sanitized(label) + "-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
        std::error_code ec;
        // Returns false when the name exists already as well as on an error, so only a directory
        // made here is accepted. Either way the next attempt takes a new number.
        if (std::filesystem::create_directory(candidate, ec)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch directory under " + root.string());
}

std::filesystem::path screenshotFolder() {
    const auto root = scratchRoot();
    std::filesystem::create_directories(root);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const auto folder = root / "screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

ScratchDirectory::~ScratchDirectory() {
    if (std::getenv("VARNU_KEEP_TEST_TMP")) {
        return;
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path sourceDirectory() {
    if (const char* dir = std::getenv("VARNU_SOURCE_DIR"); dir && *dir) {
        return dir;
    }
    return std::filesystem::current_path();
}

std::vector<unsigned char> readFileBytes(const std::filesystem::path& path) {
    // Opened at its end so that tellg gives the size to allocate.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Drops the unread tail if the file became shorter after its size was taken.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();  // (a file that cannot be read sets the failure bit and gives no text)
    return text.str();
}

}  // namespace varnu::testing
