#pragma once
// FileLocations: where the app keeps its files, in place of the platform's Application Support,
// Caches and tmp directories. Static calls; any thread. Each call reads the environment, so a
// test can point the app at a scratch root.
//
// With VARNU_HOME set (non-empty, absolute):
//   Application Support  $VARNU_HOME/Library/Application Support
//   Caches               $VARNU_HOME/Library/Caches
//   tmp                  $VARNU_HOME/tmp
//   Keychains            $VARNU_HOME/Library/Keychains
// Otherwise the XDG directories (a relative XDG_* value is ignored, as the XDG rules say):
//   Application Support  $XDG_DATA_HOME/varnu   (default ~/.local/share/varnu)
//   Caches               $XDG_CACHE_HOME/varnu  (default ~/.cache/varnu)
//   tmp                  $TMPDIR/varnu-<uid>    (default /tmp/varnu-<uid>), a per-user directory
//                        that must be a real directory (not a link) owned by this user with no
//                        group or other permissions; otherwise the call fails rather than use a
//                        directory another user controls.
//   Keychains            $XDG_DATA_HOME/varnu-keychains (default ~/.local/share/varnu-keychains),
//                        apart from Application Support so wiping app data keeps the keychain,
//                        as on the phone.
// The directories are created on first use, with any missing parents, each new one 0700.
// Failures (cannot create, unsafe tmp) throw std::filesystem::filesystem_error.
#include <filesystem>

namespace platform {

class FileLocations {
public:
    static std::filesystem::path applicationSupportDirectory();
    static std::filesystem::path cachesDirectory();
    static std::filesystem::path temporaryDirectory();
    // Where the keychain stand-in keeps its item files.
    static std::filesystem::path keychainDirectory();

    // Creates `directory` and its missing parents, each new one with mode 0700; existing ones
    // are left as they are. Throws std::filesystem::filesystem_error on failure.
    static void createPrivateDirectory(const std::filesystem::path& directory);
};

}  // namespace platform
