#pragma once
// Torrents the downloader suites make themselves: a small payload file and its single-file
// .torrent (no tracker unless given), bencoded here, with the info hash a client will key it by.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace varnu::testing {

// A bencoded value: integer, byte string, list or dictionary (keys kept in byte order).
struct Bencode {
    using List = std::vector<Bencode>;
    using Dictionary = std::map<std::string, Bencode>;
    std::variant<std::int64_t, std::string, List, Dictionary> value;

    Bencode(std::int64_t v) : value(v) {}
    Bencode(std::string v) : value(std::move(v)) {}
    Bencode(const char* v) : value(std::string(v)) {}
    Bencode(List v) : value(std::move(v)) {}
    Bencode(Dictionary v) : value(std::move(v)) {}

    std::string encoded() const;
};

struct TorrentFixture {
    std::filesystem::path payload;  // the content file (name = the torrent's name)
    std::string bytes;              // the .torrent file
    std::string infoHash;           // 40 lower-case hex digits (SHA-1 of the bencoded info)
    std::string name;
};

struct TorrentOptions {
    std::size_t size = 64 * 1024;          // payload bytes (deterministic content from `seed`)
    std::int64_t pieceLength = 16 * 1024;
    std::uint32_t seed = 1;
    std::string source;   // an "info.source" entry: the same payload under another info hash
    std::string tracker;  // "announce" when not empty
};

// Writes the payload as `directory / name` and returns it with its torrent.
TorrentFixture makeTorrent(const std::filesystem::path& directory, const std::string& name, const TorrentOptions& options = {});

}  // namespace varnu::testing
