/*
 * Walks JSON text by moving pointers over it, so member values and array elements come out as
 * views into the caller's buffer, which must outlive them. The grammar is checked only in
 * validate; the walkers look just at quotes, brackets, commas and spaces and rely on that check
 * having passed. A returned slice can be passed back in to go one level deeper.
 */
#include "VarnuIOS/catalog/private/JSONSlices.h"

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/JSONScanner.h"

namespace varnu::json_slices {

namespace {

const char* skipSpace(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p;
}

const char* skipString(const char* p, const char* end) {
    ++p;  // the opening quote
    while (p < end) {
        // A backslash takes the next byte with it, so the escaped quote in "a\"b" does not end the
        // string.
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
        // One counter serves both bracket kinds, which is enough for validated text: [1,{"a":2}]
        // goes 1, 2, 1, 0 and stops just after the last bracket.
        int depth = 0;
        do {
            const char c = *p;
            if (c == '"') {
                // Strings are skipped whole so that a bracket inside one, as in {"a":"}"}, leaves
                // the depth alone.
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
    if (!platform::isJSON(text)) throw platform::CocoaError(platform::CocoaError::propertyListReadCorrupt);
}

bool isObject(std::string_view value) {
    value = trimmed(value);
    return !value.empty() && value.front() == '{';
}

std::optional<std::string> text(std::string_view value) {
    value = trimmed(value);
    if (value.empty() || value.front() != '"') return std::nullopt;
    const std::string_view raw = value.substr(1, value.size() - 2);
    return platform::JSONText{raw, raw.find('\\') != std::string_view::npos}.decoded();
}

std::optional<std::vector<Member>> objectMembers(std::string_view value) {
    value = trimmed(value);
    if (value.empty() || value.front() != '{') return std::nullopt;
    const char* end = value.data() + value.size();
    const char* p = skipSpace(value.data() + 1, end);
    // Repeated keys are all kept, so the caller decides which one counts. An empty object gives an
    // empty list, not none.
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
        // A nested array or object is skipped as one element, so [[1,2],3] gives the two slices
        // [1,2] and 3.
        const char* valueEnd = skipValue(p, end);
        elements.emplace_back(p, static_cast<std::size_t>(valueEnd - p));
        p = skipSpace(valueEnd, end);
        if (p < end && *p == ',') p = skipSpace(p + 1, end);
    }
    return elements;
}

}  // namespace varnu::json_slices
