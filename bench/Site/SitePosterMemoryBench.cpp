// What scaling a site poster down costs in memory: the peak resident set a child process reaches
// above where it started while SitePosterDiskCache::shownPoster makes the page's picture of one body
// (the child does nothing else, so the growth is the decode's). Posters of the site's largest kinds
// (10000 × 10000 and 16000 × 6000, made by the ffmpeg tool) in every format the cache takes, and
// small hostile files whose headers declare 16000 × 6000 or 100000 × 1 with almost no picture data.
// Usage: SitePosterMemoryBench [rounds] (the median of the rounds, 3 by default).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/AtomicFile.h"
#include "VarnuIOS/site/SitePosterDiskCache.h"
#include "bench/support/BenchMedian.h"
#include "tests/support/media/MediaFixtures.h"

namespace {

using varnu::SitePosterDiskCache;

// Crosses the pipe as raw bytes, so it must stay trivially copyable: a string or pointer member
// would mean nothing in the parent. It is also small enough to fit in the pipe's buffer, so the
// child can write it and exit before the parent reads.
struct Outcome {
    long growthKiB = 0;  // the peak resident set's growth during the call
    int width = 0, height = 0;
    int kind = 0;  // 0 refused, 1 as received, 2 scaled
};

// A high-water mark, in KiB on Linux, that does not fall when memory is freed. Two equal decodes
// in one process could show 300 MiB and then 0, which is why each measurement gets a child of its
// own.
long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Makes the page's picture of `body` in a child process; none when the child failed.
std::optional<Outcome> shownInChild(const platform::Data& body) {
    int channel[2];
    if (pipe(channel) != 0) return std::nullopt;
    // Empties the stdio buffer first, so the child does not start with a copy of unprinted output.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        close(channel[0]);
        Outcome outcome;
        const long before = peakKiB();
        // The body was in memory before the fork and the first reading, so what is measured is
        // what this call adds to the peak.
        const auto shown = SitePosterDiskCache::shownPoster(body, SitePosterDiskCache::largestCookieRoadBody, 2);
        outcome.growthKiB = peakKiB() - before;
        // Without a picture the outcome keeps its defaults and kind 0, a refusal. That is a valid
        // result and still exits with 0.
        if (shown && shown->image) {
            outcome.width = shown->image->pixelWidth;
            outcome.height = shown->image->pixelHeight;
            outcome.kind = shown->scaled ? 2 : 1;
        }
        const bool written = write(channel[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
        // _exit skips the exit handlers and static destructors inherited from the parent. Status 1
        // tells the parent that the record was not written whole.
        _exit(written ? 0 : 1);
    }
    // The parent must drop its own write end before reading. Otherwise a child that died without
    // writing would leave the pipe open, and the read would wait forever instead of seeing its
    // end.
    close(channel[1]);
    Outcome outcome;
    const bool read = ::read(channel[0], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
    close(channel[0]);
    int status = 0;
    // The child is waited for even when the read failed, so none stays a zombie. A child killed by
    // a signal, for instance for lack of memory, gives no outcome and so is not mistaken for a
    // refusal.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read)
        return std::nullopt;
    return outcome;
}

// The extra options come after the input, where ffmpeg applies them to the output. A file that
// can't be read gives empty data, which the header helpers and main take as not made.
platform::Data made(const std::string& name, const std::string& source, std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i", source, "-frames:v", "1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return platform::readFile(varnu::testing::MediaFixtures::make(name, arguments)).value_or(platform::Data{});
}

// The CRC-32 that PNG uses, bit by bit, which is enough for 17 bytes. 0u - (crc & 1u) is all ones
// when the low bit is set and zero otherwise, so the polynomial is applied without a branch.
std::uint32_t crc32Of(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first: 16000 is 0x3e80 and becomes 00 00 3e 80. Nothing is checked here,
// so the caller must make sure that four bytes exist at `at`.
void putBE32(platform::Data& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A small real picture whose header is made to declare `width` × `height`.
platform::Data pngDeclaring(std::uint32_t width, std::uint32_t height) {
    platform::Data bytes = made("bench-poster-small.png", "testsrc=size=64x64");
    // 33 bytes are the 8 of the signature plus the whole header chunk: length 4, type 4, data 13,
    // check 4. Width and height open the data at 16 and 20. The check at 29 has to be computed
    // after both are set, or a decoder that verifies it would reject the file for its checksum and
    // not get to the size.
    if (bytes.size() < 33) return {};
    putBE32(bytes, 16, width);
    putBE32(bytes, 20, height);
    putBE32(bytes, 29, crc32Of(bytes.data() + 12, 17));  // the header chunk's check over its type and data
    return bytes;
}

platform::Data jpegDeclaring(std::uint16_t width, std::uint16_t height) {
    platform::Data bytes = made("bench-poster-small.jpg", "testsrc=size=64x64");
    // Looks for the baseline frame header, ff c0. Two length bytes and one precision byte follow
    // the marker, then the height, then the width, both big-endian. The bound keeps the last byte
    // written, at + 8, inside the data; a file without this marker gives empty data.
    for (std::size_t at = 2; at + 9 < bytes.size(); ++at) {
        if (bytes[at] == 0xff && bytes[at + 1] == 0xc0) {
            bytes[at + 5] = height >> 8;
            bytes[at + 6] = height & 0xff;
            bytes[at + 7] = width >> 8;
            bytes[at + 8] = width & 0xff;
            return bytes;
        }
    }
    return {};
}

platform::Data gifDeclaring(std::uint16_t width, std::uint16_t height) {
    platform::Data bytes = made("bench-poster-small.gif", "testsrc=size=64x64");
    if (bytes.size() < 13) return {};
    auto put = [&](std::size_t at) {
        bytes[at] = width & 0xff;
        bytes[at + 1] = width >> 8;
        bytes[at + 2] = height & 0xff;
        bytes[at + 3] = height >> 8;
    };
    // A GIF states its size twice, little-endian: for the logical screen here and for the first
    // frame below. Both are changed so that they agree.
    put(6);
    // The top bit of byte 10 says a global colour table follows the 13-byte header, and its low
    // three bits n give 3 × 2^(n+1) bytes. With n = 7 that is 768, so the blocks start at 781.
    std::size_t at = 13 + ((bytes[10] & 0x80) ? 3u << ((bytes[10] & 7) + 1) : 0u);
    while (at < bytes.size() && bytes[at] == 0x21) {
        // Steps over the extension's introducer and label, then over its sub-blocks, each a length
        // byte and that many bytes, up to the zero length that ends them. A graphic control
        // extension takes 2 + 5 + 1 = 8 bytes.
        at += 2;
        while (at < bytes.size() && bytes[at] != 0) at += bytes[at] + 1;
        ++at;
    }
    if (at + 9 >= bytes.size() || bytes[at] != 0x2c) return {};
    put(at + 5);
    return bytes;
}

platform::Data webpDeclaring(std::uint16_t width, std::uint16_t height) {
    platform::Data bytes = made("bench-poster-small.webp", "testsrc=size=64x64");
    // These offsets hold only for a simple lossy file, whose first chunk is named "VP8 " with the
    // space; the lossless and extended forms are laid out differently and give empty data. Each
    // size has 14 bits, at most 16383, and the mask 0x3f clears the two scaling bits above them.
    if (bytes.size() < 30 || std::memcmp(bytes.data() + 12, "VP8 ", 4) != 0) return {};
    bytes[26] = width & 0xff;
    bytes[27] = (width >> 8) & 0x3f;
    bytes[28] = height & 0xff;
    bytes[29] = (height >> 8) & 0x3f;
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // No argument gives 3 rounds. Zero, a negative number or a word that is not a number gives 1,
    // so each case is tried at least once.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    struct Case {
        std::string label;
        platform::Data body;
    };
    const std::string big = "testsrc=size=10000x10000", wide = "testsrc=size=16000x6000";
    // All bodies are made before the first measurement. Only PNG declares 100000x1, since its size
    // fields have 32 bits while those of JPEG and GIF stop at 65535 and WebP's lower still.
    const std::vector<Case> cases{
        {"PNG 10000x10000", made("bench-poster-10000.png", big)},
        {"PNG 10000x10000 RGBA", made("bench-poster-10000-rgba.png", big, {"-pix_fmt", "rgba"})},
        {"PNG 16000x6000", made("bench-poster-16000x6000.png", wide)},
        {"JPEG 10000x10000", made("bench-poster-10000.jpg", big)},
        {"JPEG 16000x6000", made("bench-poster-16000x6000.jpg", wide)},
        {"WebP 10000x10000", made("bench-poster-10000.webp", big)},
        {"GIF 10000x10000", made("bench-poster-10000.gif", big)},
        {"PNG says 16000x6000", pngDeclaring(16000, 6000)},
        {"PNG says 100000x1", pngDeclaring(100000, 1)},
        {"JPEG says 16000x6000", jpegDeclaring(16000, 6000)},
        {"GIF says 16000x6000", gifDeclaring(16000, 6000)},
        {"WebP says 16000x6000", webpDeclaring(16000, 6000)},
    };
    std::printf("%-24s %10s %16s %14s\n", "poster", "file KiB", "result", "transient MiB");
    for (const auto& c : cases) {
        if (c.body.empty()) {
            std::printf("%-24s could not be made\n", c.label.c_str());
            continue;
        }
        std::vector<double> growth;
        Outcome last;
        for (int round = 0; round < rounds; ++round) {
            const auto outcome = shownInChild(c.body);
            // A failed round ends the case, but the rounds before it still count: the median is
            // taken over those, and the result column shows the last of them.
            if (!outcome) break;
            growth.push_back(static_cast<double>(outcome->growthKiB) / 1024.0);
            last = *outcome;
        }
        if (growth.empty()) {
            std::printf("%-24s the child failed\n", c.label.c_str());
            continue;
        }
        const std::string result = last.kind == 0   ? "refused"
                                   : last.kind == 1 ? "as received"
                                                    : std::to_string(last.width) + "x" + std::to_string(last.height);
        // The file size is divided as an integer, so a body under 1024 bytes prints as 0 KiB.
        std::printf("%-24s %10zu %16s %14.1f\n", c.label.c_str(), c.body.size() / 1024, result.c_str(),
                    varnu::bench::median(growth));
    }
    return 0;
}
