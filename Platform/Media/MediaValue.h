#pragma once
// The values that format-description extensions and buffer attachments hold, as the platform's
// property lists do: a flag, a whole number, a real number, text, bytes or a dictionary of such
// values. A value type; nested dictionaries are shared immutably, so copies are cheap.
//
//     MediaDictionary atoms{{"hvcC", MediaValue(record)}};
//     MediaDictionary extensions{{std::string(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms), atoms}};
//     if (const std::string* transfer = value.asString()) ...
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class MediaDictionary;

template <class T>
concept MediaWholeNumber = std::integral<T> && !std::same_as<T, bool>;

class MediaValue {
public:
    MediaValue(bool flag) : value_(flag) {}
    template <MediaWholeNumber T>
    MediaValue(T number) : value_(static_cast<std::int64_t>(number)) {}
    MediaValue(double number) : value_(number) {}
    MediaValue(const char* text) : value_(std::string(text)) {}
    MediaValue(std::string_view text) : value_(std::string(text)) {}
    MediaValue(std::string text) : value_(std::move(text)) {}
    MediaValue(std::vector<std::uint8_t> bytes) : value_(std::move(bytes)) {}
    MediaValue(MediaDictionary dictionary);

    const bool* asBool() const { return std::get_if<bool>(&value_); }
    // A whole number; a real number only when it has no fraction.
    std::optional<std::int64_t> asInteger() const;
    // A real number, or a whole number converted.
    std::optional<double> asDouble() const;
    const std::string* asString() const { return std::get_if<std::string>(&value_); }
    const std::vector<std::uint8_t>* asData() const { return std::get_if<std::vector<std::uint8_t>>(&value_); }
    const MediaDictionary* asDictionary() const;

    // Equal kinds with equal contents (a whole number never equals a real number).
    bool operator==(const MediaValue& other) const;

private:
    std::variant<bool, std::int64_t, double, std::string, std::vector<std::uint8_t>,
                 std::shared_ptr<const MediaDictionary>>
        value_;
};

// Keys are compared as text; lookups take string views.
class MediaDictionary : public std::map<std::string, MediaValue, std::less<>> {
public:
    using map::map;

    // The value under `key`, or null.
    const MediaValue* value(std::string_view key) const {
        auto found = find(key);
        return found == end() ? nullptr : &found->second;
    }
    const std::string* string(std::string_view key) const {
        const MediaValue* v = value(key);
        return v ? v->asString() : nullptr;
    }
    const MediaDictionary* dictionary(std::string_view key) const {
        const MediaValue* v = value(key);
        return v ? v->asDictionary() : nullptr;
    }
    std::optional<std::int64_t> integer(std::string_view key) const {
        const MediaValue* v = value(key);
        return v ? v->asInteger() : std::nullopt;
    }
    std::optional<bool> flag(std::string_view key) const {
        const MediaValue* v = value(key);
        return v && v->asBool() ? std::optional<bool>(*v->asBool()) : std::nullopt;
    }
    void set(std::string_view key, MediaValue value) { insert_or_assign(std::string(key), std::move(value)); }
};

inline MediaValue::MediaValue(MediaDictionary dictionary)
    : value_(std::make_shared<const MediaDictionary>(std::move(dictionary))) {}

inline const MediaDictionary* MediaValue::asDictionary() const {
    auto* shared = std::get_if<std::shared_ptr<const MediaDictionary>>(&value_);
    return shared ? shared->get() : nullptr;
}

// How an attachment travels when a buffer's attachments are copied to another buffer or into a
// format description (CVBufferPropagateAttachments, image-buffer descriptions).
enum class CMAttachmentMode { shouldNotPropagate = 0, shouldPropagate = 1 };
using CVAttachmentMode = CMAttachmentMode;
constexpr CMAttachmentMode kCMAttachmentMode_ShouldNotPropagate = CMAttachmentMode::shouldNotPropagate;
constexpr CMAttachmentMode kCMAttachmentMode_ShouldPropagate = CMAttachmentMode::shouldPropagate;
constexpr CVAttachmentMode kCVAttachmentMode_ShouldNotPropagate = CMAttachmentMode::shouldNotPropagate;
constexpr CVAttachmentMode kCVAttachmentMode_ShouldPropagate = CMAttachmentMode::shouldPropagate;

struct CMAttachment {
    MediaValue value;
    CMAttachmentMode mode = CMAttachmentMode::shouldPropagate;
    bool operator==(const CMAttachment&) const = default;
};

// The keyed attachments of one buffer. Not synchronised: the buffer that holds it guards it.
class CMAttachmentSet {
public:
    const CMAttachment* find(std::string_view key) const {
        auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : &found->second;
    }
    void set(std::string_view key, MediaValue value, CMAttachmentMode mode) {
        entries_.insert_or_assign(std::string(key), CMAttachment{std::move(value), mode});
    }
    void remove(std::string_view key) {
        auto found = entries_.find(key);
        if (found != entries_.end()) entries_.erase(found);
    }
    void clear() { entries_.clear(); }
    // The values attached in `mode`.
    MediaDictionary values(CMAttachmentMode mode) const {
        MediaDictionary out;
        for (const auto& [key, entry] : entries_) {
            if (entry.mode == mode) out.emplace(key, entry.value);
        }
        return out;
    }
    bool empty() const { return entries_.empty(); }
    bool operator==(const CMAttachmentSet&) const = default;

private:
    std::map<std::string, CMAttachment, std::less<>> entries_;
};

}  // namespace platform
