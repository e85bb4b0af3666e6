/*
 * Holds the device description as plain values under one mutex, with getters returning copies. The
 * identifier for vendor is resolved lazily through three steps: the cached value, then the
 * settings store, then a new UUID that is written back. Setters change memory only; the identifier
 * is the one value that reaches the store.
 */
#include "Platform/System/Device.h"

#include "Platform/Foundation/UserDefaults.h"

namespace platform {

namespace {
constexpr const char* defaultModel = "iPhone";
constexpr const char* defaultSystemName = "iOS";
constexpr const char* defaultSystemVersion = "18.5";
}  // namespace

Device::Device(UserDefaults* defaults)
    : defaults_(defaults),
      name_(defaultModel),
      model_(defaultModel),
      systemName_(defaultSystemName),
      systemVersion_(defaultSystemVersion),
      idiom_(UserInterfaceIdiom::phone) {}

Device& Device::current() {
    static Device* device = new Device();
    return *device;
}

std::string Device::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::string Device::model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

std::string Device::systemName() const {
    std::lock_guard lock(mutex_);
    return systemName_;
}

std::string Device::systemVersion() const {
    std::lock_guard lock(mutex_);
    return systemVersion_;
}

UserInterfaceIdiom Device::userInterfaceIdiom() const {
    std::lock_guard lock(mutex_);
    return idiom_;
}

UUID Device::identifierForVendor() {
    // Held through lookup, creation and storing, so two threads asking first at the same time get
    // the same UUID.
    std::lock_guard lock(mutex_);
    if (vendorID_) return *vendorID_;
    UserDefaults& defaults = defaults_ ? *defaults_ : UserDefaults::standard();
    if (auto stored = defaults.stringForKey(identifierForVendorKey)) {
        // Text that does not parse falls through to the code below, which overwrites it with a new
        // UUID.
        if (auto parsed = UUID::fromString(*stored)) {
            vendorID_ = *parsed;
            return *vendorID_;
        }
    }
    UUID fresh;
    defaults.setString(identifierForVendorKey, fresh.uuidString());
    vendorID_ = fresh;
    return fresh;
}

void Device::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void Device::setModel(std::string model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}

void Device::setSystemVersion(std::string version) {
    std::lock_guard lock(mutex_);
    systemVersion_ = std::move(version);
}

void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) {
    std::lock_guard lock(mutex_);
    idiom_ = idiom;
}

void Device::reset() {
    std::lock_guard lock(mutex_);
    name_ = defaultModel;
    model_ = defaultModel;
    systemName_ = defaultSystemName;
    systemVersion_ = defaultSystemVersion;
    idiom_ = UserInterfaceIdiom::phone;
    // Clears just the cached copy; the next identifierForVendor call reads the stored UUID back,
    // so the identifier survives a reset.
    vendorID_.reset();
}

}  // namespace platform
