#pragma once
// The keychain stand-in: generic-password items keyed by (service, account) holding bytes, with
// the platform's item calls (add, copy-matching, update, delete) and status codes. Items live on
// this device only, one file per item (mode 0600) in one directory (mode 0700); the file name is
// the SHA-256 of the service and account, so no name can reach outside the directory. Every write
// goes to a temporary file that is then moved into place, so a reader sees the old item or the
// new one, never a half-written one.
//
// Thread-safe: any thread may call any operation; calls on every Keychain object of the process
// are serialised (two objects on one directory see each other's items at once). Another process
// writing the same directory is not coordinated beyond the atomic file moves.
#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/Security/KeychainAttributesToUpdate.h"
#include "Platform/Security/KeychainItem.h"
#include "Platform/Security/KeychainQuery.h"
#include "Platform/Security/SecurityStatus.h"

namespace platform {

class Keychain {
public:
    // Items in `directory` (made, 0700, at the first add; its parents are made as needed).
    explicit Keychain(std::filesystem::path directory);

    // FileLocations::keychainDirectory(): $VARNU_HOME/Library/Keychains, else the XDG data home.
    static std::filesystem::path defaultDirectory();

    // The process-wide keychain the app's stores use: made on first use in defaultDirectory(),
    // unless setShared gave another one. Never null.
    static std::shared_ptr<Keychain> shared();
    // Replaces the process-wide keychain (tests point it at a scratch directory); null restores
    // the default one at the next shared().
    static void setShared(std::shared_ptr<Keychain> keychain);

    // SecItemAdd: stores a new item. errSecSuccess; errSecDuplicateItem when (service, account)
    // exists (the stored item is untouched); errSecIO when the files cannot be written.
    OSStatus add(const KeychainItem& item);

    // SecItemCopyMatching: finds the item. errSecSuccess with `result` (when given) set as the
    // query asks: service and account always, data with returnData, accessibility with
    // returnAttributes; errSecItemNotFound when there is none (result reset); errSecDecode when
    // the stored file is damaged (or something else, a folder, is at its name, or its mode lets
    // the app not read it); errSecIO when it cannot be read otherwise.
    OSStatus copyMatching(const KeychainQuery& query, std::optional<KeychainItem>* result = nullptr);

    // SecItemUpdate: changes the attributes given and keeps the others. errSecSuccess;
    // errSecItemNotFound when there is no item (nothing is created); errSecParam when nothing is
    // to change; errSecDecode or errSecIO as above.
    OSStatus update(const KeychainQuery& query, const KeychainAttributesToUpdate& changes);

    // SecItemDelete: removes the item (a damaged one too, a folder at its name with what it
    // holds). errSecSuccess; errSecItemNotFound when there is none; errSecIO when the file cannot
    // be removed.
    OSStatus deleteItem(const KeychainQuery& query);

    // Simulates a device not unlocked since start: while set, every call above answers
    // errSecInteractionNotAllowed (-25308) and touches nothing.
    void setLocked(bool locked);

    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path itemPath(const std::string& service, const std::string& account) const;

    std::filesystem::path directory_;
    bool locked_ = false;
};

}  // namespace platform
