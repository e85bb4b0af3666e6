/*
 * Writes a payload of seeded pseudo-random bytes and describes it with a single-file torrent built
 * as a Bencode tree. The info dictionary is encoded on its own for the info hash and again inside
 * the whole torrent; both give the same bytes because the map keeps its keys sorted.
 */
#include "tests/support/downloaders/TorrentFixture.h"

#include <openssl/sha.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace varnu::testing {

namespace {

// Gives the 20 raw digest bytes, not text. They can include zeros, so the string is built with an
// explicit length.
std::string sha1(std::string_view bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH);
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, as a negative char would index before the table; 0xaf gives "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

// Visits the held type and recurses through lists and dictionaries: {"a": 1} becomes "d1:ai1ee".
std::string Bencode::encoded() const {
    struct Writer {
        std::string operator()(std::int64_t v) const { return "i" + std::to_string(v) + "e"; }
        std::string operator()(const std::string& v) const { return std::to_string(v.size()) + ":" + v; }
        std::string operator()(const List& v) const {
            std::string out = "l";
            for (const auto& item : v) out += item.encoded();
            return out + "e";
        }
        std::string operator()(const Dictionary& v) const {
            std::string out = "d";
            for (const auto& [key, item] : v) out += (*this)(key) + item.encoded();
            return out + "e";
        }
    };
    return std::visit(Writer{}, value);
}

TorrentFixture makeTorrent(const std::filesystem::path& directory, const std::string& name, const TorrentOptions& options) {
    std::filesystem::create_directories(directory);
    std::string content(options.size, '\0');
    // The standard fixes this generator's sequence, so equal seeds and sizes give equal payloads.
    std::mt19937 random(options.seed);
    for (auto& c : content) c = static_cast<char>(random() & 0xff);
    TorrentFixture fixture;
    fixture.name = name;
    fixture.payload = directory / name;
    {
        std::ofstream out(fixture.payload, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + fixture.payload.string());
    }
    std::string pieces;
    // The default 65536 bytes in pieces of 16384 give four digests, 80 bytes in all. A last piece
    // may be shorter. pieceLength must be above zero or the loop never advances.
    for (std::size_t offset = 0; offset < content.size(); offset += static_cast<std::size_t>(options.pieceLength)) {
        pieces += sha1(std::string_view(content).substr(offset, static_cast<std::size_t>(options.pieceLength)));
    }
    Bencode::Dictionary info = {{"length", static_cast<std::int64_t>(content.size())},
                                {"name", name},
                                {"piece length", options.pieceLength},
                                {"pieces", pieces}};
    if (!options.source.empty()) info.emplace("source", options.source);
    const std::string infoBytes = Bencode(info).encoded();
    Bencode::Dictionary torrent = {{"info", info}, {"created by", "varnu tests"}, {"creation date", std::int64_t{1767225600}}};
    // Outside the info dictionary, so the tracker leaves the info hash unchanged.
    if (!options.tracker.empty()) torrent.emplace("announce", options.tracker);
    fixture.bytes = Bencode(torrent).encoded();
    fixture.infoHash = hex(sha1(infoBytes));
    return fixture;
}

}  // namespace varnu::testing
