/*
 * Small helpers that clean up text byte by byte, leaving non-ASCII characters untouched, and one
 * that tames ratios.
 */
#include "VarnuIOS/downloaders/private/DownloaderText.h"

#include <cmath>

namespace varnu::downloader {

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string trimmedHorizontally(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// Empty pieces are dropped before trimming, blank ones are not: "a,,b" gives "a" and "b", while
// "a, ,b" also keeps an empty text between them.
std::vector<std::string> commaSeparatedPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(trimmedHorizontally(text.substr(start, end - start)));
        start = end + 1;
    }
    return pieces;
}

// NaN needs its own test because NaN < 0 is false; positive infinity passes through.
double nonNegativeRatio(double value) { return std::isnan(value) || value < 0 ? 0 : value; }

}  // namespace varnu::downloader
