/*
 * Wraps a JSON value in a shared immutable pointer; default instances all share one empty object.
 */
#include "Platform/System/UserInfo.h"

#include <nlohmann/json.hpp>

namespace platform {

namespace {
const std::shared_ptr<const JSON>& emptyObject() {
    static const std::shared_ptr<const JSON> empty = std::make_shared<const JSON>(JSON::object());
    return empty;
}
}  // namespace

UserInfo::UserInfo() : value_(emptyObject()) {}

UserInfo::UserInfo(const JSON& value) : value_(std::make_shared<const JSON>(value)) {}

bool UserInfo::empty() const { return value_->is_null() || (value_->is_object() && value_->empty()); }

// Compares contents, not pointers. Null and the empty object both count as empty() yet are unequal
// here.
bool UserInfo::operator==(const UserInfo& other) const { return *value_ == *other.value_; }

}  // namespace platform
