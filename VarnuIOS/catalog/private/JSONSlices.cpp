#include "VarnuIOS/catalog/private/JSONSlices.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/JSON.h"

namespace varnu::json_slices {

namespace {

// A SAX consumer that stores nothing and refuses nesting deeper than the platform's reader does.
struct Checker : nlohmann::json_sax<nlohmann::json> {
    std::size_t depth = 0;
    bool tooDeep = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override {
        --depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    bool enter() {
        if (++depth > platform::largestJSONNesting) tooDeep = true;
        return !tooDeep;
    }
};

const char* skipSpace(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p;
}

const char* skipString(const char* p, const char* end) {
    ++p;  // the opening quote
    while (p < end) {
        if (*p == '\\') {
            p += 2;
        } else if (*p == '"') {
            return p + 1;
        } else {
            ++p;
        }
    }
    return end;
}

const char* skipValue(const char* p, const char* end) {
    if (p >= end) return end;
    if (*p == '"') return skipString(p, end);
    if (*p == '{' || *p == '[') {
        int depth = 0;
        do {
            const char c = *p;
            if (c == '"') {
                p = skipString(p, end);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            ++p;
        } while (depth > 0 && p < end);
        return p;
    }
    while (p < end && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    return p;
}

std::string_view trimmed(std::string_view value) {
    const char* begin = skipSpace(value.data(), value.data() + value.size());
    const char* end = value.data() + value.size();
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) --end;
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

void validate(std::string_view text) {
    Checker checker;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &checker, nlohmann::json::input_format_t::json,
                                              true);
    if (!ok || checker.tooDeep) throw platform::CocoaError(platform::CocoaError::propertyListReadCorrupt);
}

bool isObject(std::string_view value) {
    value = trimmed(value);
    return !value.empty() && value.front() == '{';
}

std::optional<std::string> text(std::string_view value) {
    value = trimmed(value);
    if (value.empty() || value.front() != '"') return std::nullopt;
    if (value.find('\\') == std::string_view::npos) return std::string(value.substr(1, value.size() - 2));
    return nlohmann::json::parse(value.begin(), value.end()).get<std::string>();
}

std::optional<std::vector<Member>> objectMembers(std::string_view value) {
    value = trimmed(value);
    if (value.empty() || value.front() != '{') return std::nullopt;
    const char* end = value.data() + value.size();
    const char* p = skipSpace(value.data() + 1, end);
    std::vector<Member> members;
    while (p < end && *p == '"') {
        const char* keyEnd = skipString(p, end);
        auto key = text(std::string_view(p, static_cast<std::size_t>(keyEnd - p)));
        p = skipSpace(keyEnd, end);
        if (p < end && *p == ':') ++p;
        p = skipSpace(p, end);
        const char* valueEnd = skipValue(p, end);
        members.push_back(
            Member{key.value_or(std::string()), std::string_view(p, static_cast<std::size_t>(valueEnd - p))});
        p = skipSpace(valueEnd, end);
        if (p < end && *p == ',') p = skipSpace(p + 1, end);
    }
    return members;
}

std::optional<std::vector<std::string_view>> arrayElements(std::string_view value) {
    value = trimmed(value);
    if (value.empty() || value.front() != '[') return std::nullopt;
    const char* end = value.data() + value.size();
    const char* p = skipSpace(value.data() + 1, end);
    std::vector<std::string_view> elements;
    while (p < end && *p != ']') {
        const char* valueEnd = skipValue(p, end);
        elements.emplace_back(p, static_cast<std::size_t>(valueEnd - p));
        p = skipSpace(valueEnd, end);
        if (p < end && *p == ',') p = skipSpace(p + 1, end);
    }
    return elements;
}

}  // namespace varnu::json_slices
