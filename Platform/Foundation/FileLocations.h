#pragma once
// FileLocations: where the app keeps its files, in place of the platform's Application Support,
// Caches and tmp directories. Static calls; any thread. Each call reads the environment, so a
// test can point the app at a scratch root.
//
// With VARNU_HOME set (non-empty, absolute):
//   Application Support  $VARNU_HOME/Library/Application Support
//   Documents            $VARNU_HOME/Documents
//   Caches               $VARNU_HOME/Library/Caches
//   tmp                  $VARNU_HOME/tmp
//   Keychains            $VARNU_HOME/Library/Keychains
//   System settings      $VARNU_HOME/System
// Otherwise the XDG directories (a relative XDG_* value is ignored, as the XDG rules say):
//   Application Support  $XDG_DATA_HOME/varnu   (default ~/.local/share/varnu)
//   Documents            $XDG_DATA_HOME/varnu/Documents, the files the member keeps (saved
//                        downloads), within the app's own folder
//   Caches               $XDG_CACHE_HOME/varnu  (default ~/.cache/varnu)
//   tmp                  $TMPDIR/varnu-<uid>    (default /tmp/varnu-<uid>), a per-user directory
//                        that must be a real directory (not a link) owned by this user with no
//                        group or other permissions; otherwise the call fails rather than use a
//                        directory another user controls.
//   Keychains            $XDG_DATA_HOME/varnu-keychains (default ~/.local/share/varnu-keychains),
//                        apart from Application Support so wiping app data keeps the keychain,
//                        as on the phone.
//   System settings      $XDG_DATA_HOME/varnu-system (default ~/.local/share/varnu-system): what the
//                        phone's system keeps for the app (whether it may send notifications),
//                        none of the app's own files.
// The directories are created on first use, with any missing parents, each new one 0700. A file
// (or anything but a folder) in place of one of them or of an app folder above it is moved aside
// to "<name>.corrupt" with a line on standard error, and the folder made.
// Failures (cannot create, unsafe tmp) throw std::filesystem::filesystem_error.
//
// Every folder of the app and the engine is made by createPrivateDirectory() and every file they
// create is opened by openPrivateFile() (or written whole by writeFileAtomically()): folders 0700,
// files 0600, whoever makes them.
#include <filesystem>
#include <system_error>

namespace platform {

class FileLocations {
public:
    static std::filesystem::path applicationSupportDirectory();
    static std::filesystem::path documentsDirectory();
    static std::filesystem::path cachesDirectory();
    static std::filesystem::path temporaryDirectory();
    // Where the keychain stand-in keeps its item files.
    static std::filesystem::path keychainDirectory();
    // Where the system's stand-ins keep what the system decided for the app.
    static std::filesystem::path systemSettingsDirectory();

    // Creates `directory` and its missing parents, each new one with mode 0700. A folder of this
    // user's that exists more open (an earlier build made it so) is closed to 0700: the directory
    // itself, and each parent that is one of the app's folders (below VARNU_HOME, or the XDG
    // folders above and below them); nothing outside them is touched, nor a symbolic link.
    // Throws std::filesystem::filesystem_error on failure.
    static void createPrivateDirectory(const std::filesystem::path& directory);
    // The same, reporting a failure in `error` (cleared on success) instead of throwing.
    static void createPrivateDirectory(const std::filesystem::path& directory, std::error_code& error) noexcept;

    // open(2) for a file of the app's: `flags` as open takes them (O_CLOEXEC is added); a file it
    // creates is 0600, and a file opened for writing that exists more open is set to 0600. The
    // descriptor, or -1 with errno set.
    static int openPrivateFile(const std::filesystem::path& path, int flags);
};

}  // namespace platform
