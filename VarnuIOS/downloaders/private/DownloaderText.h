#pragma once
// Small text rules the downloader sources share, private to them: the clients' ASCII state words,
// blank trimming that keeps line breaks, and comma-separated tag texts.
#include <string>
#include <string_view>
#include <vector>

namespace varnu::downloader {

// ASCII letters in lower case; other bytes unchanged (state names and codes are ASCII words).
std::string asciiLowercased(std::string_view text);
// Without blanks and tabs at both ends; line breaks stay.
std::string trimmedHorizontally(std::string_view text);
// The pieces between commas, each trimmed as above; empty pieces between commas are left out,
// a piece of blanks only gives the empty text.
std::vector<std::string> commaSeparatedPieces(std::string_view text);
// A ratio read from a client: 0 for a negative or not-a-number value.
double nonNegativeRatio(double value);

}  // namespace varnu::downloader
