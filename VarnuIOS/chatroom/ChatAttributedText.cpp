/*
 * Turns a chat message with light Markdown-like marks into a flat list of styled runs. The parser
 * walks the bytes once from left to right, collecting plain text in pending_ and recursing into
 * the content of a closed pair of marks with one more style flag set. Pending text belongs to a
 * single style, so it must be flushed before the style changes or a code or link run is added. A
 * mark that finds no partner stays in the text as written.
 */
#include "VarnuIOS/chatroom/ChatAttributedText.h"

#include <array>
#include <cctype>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"

namespace varnu {

namespace {

struct Style {
    bool strong = false, emphasis = false, strikethrough = false;
};

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    ChatAttributedText parse() {
        Style style;
        inline_(0, text_.size(), style);
        flush(style);
        // Moves the runs out, so a Parser serves for one parse only.
        return std::move(out_);
    }

private:
    std::string_view text_;
    ChatAttributedText out_;
    std::string pending_;

    // The last answer of find() for each text searched: the parser moves forward through the
    // message, so an answer at or after the next place asked still stands, and a message of many
    // unclosed "[" or "*" is read in one pass rather than a search to its end from each of them.
    struct Found {
        std::string_view needle;
        std::size_t from = 0;
        std::size_t at = std::string_view::npos;
    };
    // The parser searches for eight different needles: the backtick, the three double marks, the
    // two single ones, "](" and ")". Each therefore finds a slot; a needle beyond the eighth would
    // still be searched correctly, but without being remembered.
    std::array<Found, 8> found_{};

    std::size_t find(std::string_view needle, std::size_t from) {
        Found* slot = nullptr;
        for (Found& entry : found_) {
            if (entry.needle == needle || entry.needle.empty()) {
                slot = &entry;
                break;
            }
        }
        // If a search from 3 found 10, a call from 7 returns 10 at once. A call from 11 has passed
        // that match, and one from 2 might have an earlier match, so both search again. A
        // remembered npos holds for every later start.
        if (slot && slot->needle == needle && slot->from <= from &&
            (slot->at == std::string_view::npos || slot->at >= from))
            return slot->at;
        const std::size_t at = text_.find(needle, from);
        if (slot) *slot = Found{needle, from, at};
        return at;
    }

    void flush(const Style& style) {
        if (pending_.empty()) return;
        ChatTextRun run;
        run.text = std::move(pending_);
        run.strong = style.strong;
        run.emphasis = style.emphasis;
        run.strikethrough = style.strikethrough;
        out_.runs.push_back(std::move(run));
        // A moved-from string has unspecified content, so it is cleared before more text is added.
        pending_.clear();
    }

    // The closing delimiter `marker` after `from` within `end`, with content between; npos if none.
    std::size_t closing(std::string_view marker, std::size_t from, std::size_t end) {
        if (from >= end) return std::string_view::npos;
        std::size_t at = find(marker, from + 1);
        // The search runs over the whole text, so a match beyond the current range is dropped
        // here. In "**a*b** c*" the inner range is 2 to 5; the star at 3 finds its next one at 5,
        // outside the range, and stays literal.
        if (at == std::string_view::npos || at + marker.size() > end) return std::string_view::npos;
        return at;
    }

    // Bytes from 0x80 up count as word bytes, so underscores touching non-ASCII letters behave as
    // they do inside an English word. The cast matters because isalnum is undefined for negative
    // values.
    static bool isWordByte(char c) { return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c)); }

    // Underscores inside a word (snake_case) open and close nothing.
    bool underscoreFlanks(std::size_t open, std::size_t close, std::size_t width) const {
        // Looks at the neighbours in the whole text, not just in the current range. In
        // "snake_case_name" the "e" before the first underscore already rules the pair out, while
        // "_name_" standing alone passes.
        if (text_[open] != '_') return true;
        const bool before = open > 0 && isWordByte(text_[open - 1]);
        const bool after = close + width < text_.size() && isWordByte(text_[close + width]);
        return !before && !after;
    }

    static bool safeLink(std::string_view target) {
        auto url = platform::URL::parse(platform::trimmingWhitespaceAndNewlines(target));
        if (!url || !url->scheme() || !url->host()) return false;
        const std::string scheme = platform::lowercased(*url->scheme());
        return scheme == "http" || scheme == "https";
    }

    // Parses the bytes from begin up to end, and every path moves i forward. Text left in pending_
    // on return still has this call's style, so the caller has to flush it with that style.
    void inline_(std::size_t begin, std::size_t end, Style style) {
        std::size_t i = begin;
        while (i < end) {
            const char c = text_[i];
            // A backslash before any other character, or as the last byte of the range, is kept as
            // ordinary text.
            if (c == '\\' && i + 1 < end && std::string_view("\\`*_~[]()").find(text_[i + 1]) != std::string_view::npos) {
                pending_ += text_[i + 1];
                i += 2;
                continue;
            }
            if (c == '`') {
                std::size_t close = closing("`", i, end);
                if (close != std::string_view::npos) {
                    flush(style);
                    ChatTextRun run;
                    // Copied verbatim: marks and backslashes inside code mean nothing, and the
                    // surrounding style is not carried over.
                    run.text = std::string(text_.substr(i + 1, close - i - 1));
                    run.code = true;
                    out_.runs.push_back(std::move(run));
                    i = close + 1;
                    continue;
                }
            }
            // Double marks are tried before single ones, or "**hi**" would be tried as emphasis
            // first. Here the partner is found at 4, the content is 2 to 4, and parsing goes on at
            // 6.
            for (std::string_view marker : {std::string_view("**"), std::string_view("__"), std::string_view("~~")}) {
                if (text_.substr(i, marker.size()) != marker) continue;
                std::size_t close = closing(marker, i + marker.size() - 1, end);
                // An empty pair such as "****" is not a style, and its marks end up as plain text.
                if (close == std::string_view::npos || close == i + marker.size()) continue;
                if (!underscoreFlanks(i, close, marker.size())) continue;
                flush(style);
                Style inner = style;
                if (marker == "~~") inner.strikethrough = true;
                else inner.strong = true;
                inline_(i + marker.size(), close, inner);
                flush(inner);
                i = close + marker.size();
                // A continue here would only move on to the next marker; the jump leaves the
                // marker loop and skips the rest of this pass, whose c is out of date.
                goto next;
            }
            if (c == '*' || c == '_') {
                const std::string_view marker = text_.substr(i, 1);
                std::size_t close = closing(marker, i, end);
                if (close != std::string_view::npos && close > i + 1 && underscoreFlanks(i, close, 1)) {
                    flush(style);
                    Style inner = style;
                    inner.emphasis = true;
                    inline_(i + 1, close, inner);
                    flush(inner);
                    i = close + 1;
                    continue;
                }
            }
            if (c == '[') {
                std::size_t labelEnd = find("](", i + 1);
                if (labelEnd != std::string_view::npos && labelEnd < end) {
                    std::size_t targetEnd = find(")", labelEnd + 2);
                    if (targetEnd != std::string_view::npos && targetEnd < end) {
                        const std::string_view label = text_.substr(i + 1, labelEnd - i - 1);
                        const std::string_view target = text_.substr(labelEnd + 2, targetEnd - labelEnd - 2);
                        flush(style);
                        ChatTextRun run;
                        // The label is taken as it stands, so marks inside it are not parsed, but
                        // it does keep the surrounding style.
                        run.text = std::string(label);
                        run.strong = style.strong;
                        run.emphasis = style.emphasis;
                        run.strikethrough = style.strikethrough;
                        // A target that is not http or https with a host leaves the link empty,
                        // and the label appears as ordinary text.
                        if (safeLink(target)) run.link = platform::trimmingWhitespaceAndNewlines(target);
                        out_.runs.push_back(std::move(run));
                        i = targetEnd + 1;
                        continue;
                    }
                }
            }
            // Going byte by byte does not break UTF-8: the marks are all ASCII and cannot match
            // part of a longer character, whose bytes are appended in order.
            pending_ += c;
            ++i;
        next:;
        }
    }
};

}  // namespace

std::string ChatAttributedText::plainText() const {
    std::string text;
    for (const auto& run : runs) {
        text += run.text;
        // The target is added in parentheses only when it differs from the label, so a link
        // labelled with its own address is not written twice.
        if (!run.link.empty() && run.link != run.text) text += " (" + run.link + ")";
    }
    return text;
}

ChatAttributedText chatAttributedText(std::string_view text) { return Parser(text).parse(); }

}  // namespace varnu
