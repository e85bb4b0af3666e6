#include "Platform/Network/HTTPByteRange.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "Platform/Network/HTTPRequestHead.h"

namespace platform {
namespace {

constexpr std::string_view unit = "bytes=";

// The range set after a "bytes=" unit written in any case; nothing for another unit.
std::optional<std::string_view> byteRangeSetOf(std::string_view rangeValue) {
    if (rangeValue.size() < unit.size()) return std::nullopt;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(rangeValue[i])) != unit[i]) return std::nullopt;
    }
    return rangeValue.substr(unit.size());
}

// Hands `each` the elements of a comma-separated list in order (empty ones too, as a list may
// carry them) until it returns false.
template <typename Each>
void forEachListElement(std::string_view list, Each each) {
    while (true) {
        const auto comma = list.find(',');
        if (!each(list.substr(0, comma)) || comma == std::string_view::npos) return;
        list.remove_prefix(comma + 1);
    }
}

// One range of a set cut at its first "-": what stands before it and, when there is one, all after it.
std::pair<std::string_view, std::optional<std::string_view>> cutAtDash(std::string_view range) {
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return {range, std::nullopt};
    return {range.substr(0, dash), range.substr(dash + 1)};
}

// 1*DIGIT: its number (saturated at the largest 64-bit one) and whether it fits; nothing when the
// text is empty or holds anything but digits.
struct DecimalDigits {
    std::int64_t value = 0;
    bool fits = true;
};
std::optional<DecimalDigits> readDecimalDigits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    DecimalDigits digits;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (digits.value > (largest - digit) / 10) {
            digits.value = largest;
            digits.fits = false;
        } else {
            digits.value = digits.value * 10 + digit;
        }
    }
    return digits;
}

std::string_view trimmedOfBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The value of the request's one Range field; nothing when it has none, two, or an If-Range.
std::optional<std::string> soleRangeField(const std::vector<std::string>& fieldLines) {
    HTTPRequestHead head;
    head.fieldLines = fieldLines;
    if (head.field("if-range")) return std::nullopt;
    std::optional<std::string> value;
    for (const auto& line : fieldLines) {
        HTTPRequestHead one;
        one.fieldLines = {line};
        if (auto found = one.field("range")) {
            if (value) return std::nullopt;  // two Range fields: neither is taken
            value = std::move(found);
        }
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> parseDecimalDigits(std::string_view text) {
    const auto digits = readDecimalDigits(text);
    if (!digits || !digits->fits) return std::nullopt;
    return digits->value;
}

HTTPByteRange servedByteRange(std::string_view rangeValue, std::int64_t length) {
    const HTTPByteRange whole{0, length - 1};
    const auto set = byteRangeSetOf(rangeValue);
    if (!set) return whole;
    std::string_view first;
    forEachListElement(*set, [&](std::string_view element) {
        first = element;
        return element.empty();
    });
    const auto [left, rest] = cutAtDash(first);
    std::optional<std::string_view> right;
    if (rest) right = rest->substr(0, rest->find('-'));
    if (left.empty()) {
        const auto n = right ? parseDecimalDigits(*right) : std::nullopt;
        if (!n) return whole;
        const std::int64_t k = *n < 2 ? 1 : std::min(*n, length);
        return {length - k, length - 1};
    }
    const auto s = parseDecimalDigits(left);
    const std::int64_t start = s ? std::clamp<std::int64_t>(*s, 0, length - 1) : 0;
    std::int64_t end = length - 1;
    if (right) {
        if (const auto e = parseDecimalDigits(*right)) end = std::clamp<std::int64_t>(*e, start, length - 1);
    }
    return {start, end};
}

RequestedByteRange requestedByteRange(const std::vector<std::string>& fieldLines, std::int64_t length) {
    const RequestedByteRange whole;
    if (length < 1) return whole;
    const auto value = soleRangeField(fieldLines);
    const auto set = value ? byteRangeSetOf(*value) : std::nullopt;
    if (!set) return whole;
    // One range among empty list elements; a second one means a list.
    std::optional<std::string_view> only;
    bool several = false;
    forEachListElement(*set, [&](std::string_view element) {
        element = trimmedOfBlanks(element);
        if (element.empty()) return true;
        several = only.has_value();
        only = element;
        return !several;
    });
    if (!only || several) return whole;
    const auto [firstText, lastText] = cutAtDash(*only);
    if (!lastText) return whole;
    // A number too long to hold stands for one past every body.
    const auto number = [](std::string_view text) -> std::optional<std::int64_t> {
        const auto digits = readDecimalDigits(text);
        if (!digits) return std::nullopt;
        return digits->value;
    };
    RequestedByteRange answer;
    if (firstText.empty()) {
        const auto suffix = number(*lastText);
        if (!suffix) return whole;
        if (*suffix == 0) {
            answer.kind = RequestedByteRange::Kind::unsatisfiable;
            return answer;
        }
        answer.kind = RequestedByteRange::Kind::part;
        answer.first = length - std::min(*suffix, length);
        answer.last = length - 1;
        return answer;
    }
    const auto first = number(firstText);
    if (!first) return whole;
    std::int64_t last = std::numeric_limits<std::int64_t>::max();
    if (!lastText->empty()) {
        const auto given = number(*lastText);
        if (!given || *given < *first) return whole;
        last = *given;
    }
    if (*first >= length) {
        answer.kind = RequestedByteRange::Kind::unsatisfiable;
        return answer;
    }
    answer.kind = RequestedByteRange::Kind::part;
    answer.first = *first;
    answer.last = std::min(last, length - 1);
    return answer;
}

bool isByteRangeSet(std::string_view rangeValue) {
    if (rangeValue.size() <= unit.size() || rangeValue.substr(0, unit.size()) != unit) return false;
    rangeValue.remove_prefix(unit.size());
    return std::all_of(rangeValue.begin(), rangeValue.end(),
                       [](unsigned char c) { return std::isdigit(c) || c == '-' || c == ',' || c == ' '; });
}

}  // namespace platform
