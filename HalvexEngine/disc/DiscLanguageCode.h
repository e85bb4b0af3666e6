#pragma once
// A language code stored as plain letters in a disc structure (three in Blu-ray playlists, two in
// DVD IFO files). Pure function; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halvex {

// The `length` bytes at `offset`, lower-cased, when all lie inside the data and each is a letter
// a-z (after setting bit 5); nothing otherwise and for "und".
std::optional<std::string> discLanguageCode(std::span<const std::uint8_t> data, std::size_t offset, std::size_t length);

}  // namespace halvex
