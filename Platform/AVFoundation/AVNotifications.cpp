/*
 * Connects media objects with their observers through the default NotificationCenter. The center
 * is subscribed to by name alone, so the match on the posting object happens here by comparing
 * addresses. Errors and times travel in user info as JSON objects, and their readers check the
 * type of each field before converting it, answering nullopt for a missing or misshapen entry
 * instead of throwing.
 */
#include "Platform/AVFoundation/AVNotifications.h"

#include <nlohmann/json.hpp>

#include "Platform/System/NotificationCenter.h"

namespace platform {
namespace {

JSON errorJSON(const NSError& error) {
    JSON out = {{"domain", error.domain}, {"code", error.code}, {"localizedDescription", error.localizedDescription}};
    if (error.underlyingError) out["underlying"] = errorJSON(*error.underlyingError);
    return out;
}

// Domain, code and text are required, while a malformed underlying error is dropped and the outer
// one kept. The depth limit bounds the recursion: the outermost error has depth 0, so 17 linked
// errors are read and an eighteenth is cut off.
std::optional<NSError> errorFromJSON(const JSON& value, int depth = 0) {
    if (!value.is_object() || depth > 16) return std::nullopt;
    auto domain = value.find("domain");
    auto code = value.find("code");
    auto text = value.find("localizedDescription");
    if (domain == value.end() || !domain->is_string() || code == value.end() || !code->is_number_integer() ||
        text == value.end() || !text->is_string()) {
        return std::nullopt;
    }
    NSError error(domain->get<std::string>(), code->get<long>(), text->get<std::string>());
    if (auto under = value.find("underlying"); under != value.end()) {
        if (auto nested = errorFromJSON(*under, depth + 1))
            error.underlyingError = std::make_shared<const NSError>(*nested);
    }
    return error;
}

// The result points into the JSON of userInfo, so it must not outlive that object.
const JSON* entry(const UserInfo& userInfo, std::string_view key) {
    const JSON& json = userInfo.json();
    if (!json.is_object()) return nullptr;
    auto found = json.find(std::string(key));
    return found == json.end() ? nullptr : &*found;
}

}  // namespace

AnyCancellable observeMediaNotification(std::string_view name, const void* object, Executor* queue,
                                        std::function<void(const Notification&)> block) {
    return NotificationCenter::defaultCenter().addObserver(
        std::string(name), queue, [object, block = std::move(block)](const Notification& notification) {
            if (object && mediaNotificationObject(notification) != object) return;
            block(notification);
        });
}

void postMediaNotification(std::string_view name, const void* object, UserInfo userInfo) {
    // The any must hold exactly a const void*, because mediaNotificationObject casts to that type
    // and would report any other pointer type as null.
    NotificationCenter::defaultCenter().post(std::string(name), std::any(object), std::move(userInfo));
}

const void* mediaNotificationObject(const Notification& notification) {
    const auto* object = std::any_cast<const void*>(&notification.object);
    return object ? *object : nullptr;
}

UserInfo userInfoWithError(std::string_view key, const NSError& error) {
    return UserInfo(JSON{{std::string(key), errorJSON(error)}});
}

std::optional<NSError> errorInUserInfo(const UserInfo& userInfo, std::string_view key) {
    const JSON* value = entry(userInfo, key);
    return value ? errorFromJSON(*value) : std::nullopt;
}

UserInfo userInfoWithTime(std::string_view key, CMTime time) {
    return UserInfo(
        JSON{{std::string(key), {{"value", time.value}, {"timescale", time.timescale}, {"flags", time.flags}}}});
}

std::optional<CMTime> timeInUserInfo(const UserInfo& userInfo, std::string_view key) {
    const JSON* value = entry(userInfo, key);
    if (!value || !value->is_object()) return std::nullopt;
    auto v = value->find("value");
    auto s = value->find("timescale");
    auto f = value->find("flags");
    // nlohmann counts unsigned numbers as integers too, so value and timescale pass either way,
    // while flags must have been stored unsigned.
    if (v == value->end() || s == value->end() || f == value->end() || !v->is_number_integer() ||
        !s->is_number_integer() || !f->is_number_unsigned()) {
        return std::nullopt;
    }
    // The epoch is not carried in the JSON, so a time posted with epoch 2 is read back with epoch
    // 0.
    return CMTime{v->get<std::int64_t>(), s->get<std::int32_t>(), f->get<std::uint32_t>(), 0};
}

std::optional<std::uint64_t> unsignedInUserInfo(const UserInfo& userInfo, std::string_view key) {
    const JSON* value = entry(userInfo, key);
    // A number stored from a signed int fails this check even when it is positive, so posters must
    // store an unsigned type.
    if (!value || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

}  // namespace platform
