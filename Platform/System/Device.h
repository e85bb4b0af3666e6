#pragma once
// The device the app runs on, as the platform describes it: model and name ("iPhone"), system name
// ("iOS") and version ("18.5" unless set), interface idiom (phone), and the identifier for vendor,
// a UUID made on first use and kept in the given settings store so it stays the same across
// launches. Tests change the values with the setters. Thread-safe.
//
// current() is the process-wide device on UserDefaults::standard(); reset() restores its defaults
// (the stored identifier stays).
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/UUID.h"
#include "Platform/System/UserInterfaceIdiom.h"

namespace platform {

class UserDefaults;

class Device {
public:
    // The settings key of the identifier for vendor.
    static constexpr std::string_view identifierForVendorKey = "platform.device.identifierForVendor";

    // `defaults` null: UserDefaults::standard(), looked up on first use of the identifier.
    explicit Device(UserDefaults* defaults = nullptr);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    static Device& current();

    std::string name() const;
    std::string model() const;
    std::string localizedModel() const { return model(); }
    std::string systemName() const;
    std::string systemVersion() const;
    UserInterfaceIdiom userInterfaceIdiom() const;

    // The stored UUID; a missing or unreadable stored value is replaced by a new one, stored at once.
    UUID identifierForVendor();

    void setName(std::string name);
    void setModel(std::string model);
    void setSystemVersion(std::string version);
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom);
    void reset();

private:
    mutable std::mutex mutex_;
    UserDefaults* defaults_;
    std::string name_, model_, systemName_, systemVersion_;
    UserInterfaceIdiom idiom_;
    std::optional<UUID> vendorID_;
};

}  // namespace platform
