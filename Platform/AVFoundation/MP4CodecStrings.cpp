#include "Platform/AVFoundation/MP4CodecStrings.h"

#include <cstdio>
#include <optional>

#include "Platform/Foundation/ByteCursor.h"
#include "Platform/Media/FourCharCode.h"

namespace platform::mp4 {
namespace {

// The boxes on the way from the movie to a track's sample entry.
constexpr FourCharCode kMovieBox = fourCharCode("moov");
constexpr FourCharCode kTrackBox = fourCharCode("trak");
constexpr FourCharCode kMediaBox = fourCharCode("mdia");
constexpr FourCharCode kHandlerBox = fourCharCode("hdlr");
constexpr FourCharCode kMediaInformationBox = fourCharCode("minf");
constexpr FourCharCode kSampleTableBox = fourCharCode("stbl");
constexpr FourCharCode kSampleDescriptionBox = fourCharCode("stsd");
constexpr FourCharCode kVideoHandler = fourCharCode("vide");
constexpr FourCharCode kSoundHandler = fourCharCode("soun");
// Video sample entries and their codec records.
constexpr FourCharCode kAVC1 = fourCharCode("avc1");
constexpr FourCharCode kAVC3 = fourCharCode("avc3");
constexpr FourCharCode kAVCConfiguration = fourCharCode("avcC");
constexpr FourCharCode kHVC1 = fourCharCode("hvc1");
constexpr FourCharCode kHEV1 = fourCharCode("hev1");
constexpr FourCharCode kHEVCConfiguration = fourCharCode("hvcC");
constexpr FourCharCode kDVH1 = fourCharCode("dvh1");
constexpr FourCharCode kDVHE = fourCharCode("dvhe");
constexpr FourCharCode kDolbyVisionConfiguration = fourCharCode("dvcC");
constexpr FourCharCode kDolbyVisionConfigurationV = fourCharCode("dvvC");
constexpr FourCharCode kDolbyVisionConfigurationW = fourCharCode("dvwC");
constexpr FourCharCode kAV01 = fourCharCode("av01");
constexpr FourCharCode kAV1Configuration = fourCharCode("av1C");
constexpr FourCharCode kVP09 = fourCharCode("vp09");
constexpr FourCharCode kVPConfiguration = fourCharCode("vpcC");
// Audio sample entries and the elementary stream descriptor of MPEG-4 audio.
constexpr FourCharCode kMP4A = fourCharCode("mp4a");
constexpr FourCharCode kElementaryStreamDescriptor = fourCharCode("esds");
constexpr FourCharCode kQuickTimeWave = fourCharCode("wave");
constexpr FourCharCode kAC3 = fourCharCode("ac-3");
constexpr FourCharCode kEAC3 = fourCharCode("ec-3");
constexpr FourCharCode kFLAC = fourCharCode("fLaC");
constexpr FourCharCode kOpus = fourCharCode("Opus");

// The fixed fields of sample entries before their child boxes: reserved and data reference index
// (8), then a visual entry's sizes, resolutions, frame count, compressor name and depth (70), an
// audio entry's version, channels, sample size and rate (20; 16 and 36 more in the QuickTime
// versions 1 and 2 of the sound description).
constexpr std::size_t kVisualSampleEntryFields = 8 + 70;
constexpr std::size_t kAudioSampleEntryFields = 8 + 20;
constexpr std::size_t kAudioSampleEntryVersionOffset = 8;
// MPEG-4 descriptors inside esds, and the object type of MPEG-4 audio.
constexpr std::uint8_t kElementaryStreamDescriptorTag = 0x03;
constexpr std::uint8_t kDecoderConfigDescriptorTag = 0x04;
constexpr std::uint8_t kDecoderSpecificInfoTag = 0x05;
constexpr std::uint8_t kMPEG4AudioObjectType = 0x40;

struct Box {
    FourCharCode type = 0;
    ByteCursor body;  // what follows its header
};

// The next box in `in`: a 32-bit size (1: a 64-bit size follows the type; 0: the rest of `in`),
// its type, and its body, which must lie within `in`. Nothing at the end of `in`; a header that
// lies throws ByteCursorError.
std::optional<Box> nextBox(ByteCursor& in) {
    if (in.atEnd()) return std::nullopt;
    const std::uint64_t shortSize = in.be32();
    const FourCharCode type = in.be32();
    std::uint64_t size = shortSize;
    std::uint64_t header = 8;
    if (shortSize == 1) {
        size = in.be64();
        header = 16;
    } else if (shortSize == 0) {
        size = header + in.remaining();
    }
    if (size < header) {
        throw ByteCursorError(in.tag(), ByteCursorError::Operation::range, in.absoluteOffset(), size,
                              in.absoluteOffset() + in.remaining());
    }
    return Box{type, in.sub("box", static_cast<std::size_t>(size - header))};  // throws when it leaves `in`
}

// The body of the first child of `parent` of `type`; nothing when none comes before the children
// end or one of them lies (the parent is a copy: a lie found here fails this lookup only).
std::optional<ByteCursor> child(ByteCursor parent, FourCharCode type) {
    try {
        while (auto box = nextBox(parent)) {
            if (box->type == type) return box->body;
        }
    } catch (const ByteCursorError&) {
    }
    return std::nullopt;
}

std::string formatted(const char* format, auto... values) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, values...);
    return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n))
                                                              : std::string();
}

// avc1.PPCCLL: profile, constraint flags and level of the AVC decoder configuration record.
std::optional<std::string> avcCodec(FourCharCode entry, ByteCursor record) {
    const auto version = record.u8();
    const auto profile = record.u8();
    const auto compatibility = record.u8();
    const auto level = record.u8();
    if (version != 1) return std::nullopt;
    return fourCharCodeText(entry) + formatted(".%02x%02x%02x", profile, compatibility, level);
}

// hvc1.[A-C]profile.compatibility.(L|H)level[.constraints]: the HEVC decoder configuration
// record's general profile space, profile, compatibility flags (bit-reversed, in hexadecimal),
// tier, level and constraint bytes (trailing zero bytes left out).
std::optional<std::string> hevcCodec(FourCharCode entry, ByteCursor record) {
    const auto version = record.u8();
    const auto profileByte = record.u8();
    const auto compatibility = record.be32();
    std::uint8_t constraints[6];
    for (auto& c : constraints) c = record.u8();
    const auto level = record.u8();
    if (version != 1) return std::nullopt;
    const unsigned space = profileByte >> 6;
    const bool highTier = profileByte & 0x20;
    const unsigned profile = profileByte & 0x1f;
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) reversed |= ((compatibility >> bit) & 1u) << (31 - bit);
    std::string codec = fourCharCodeText(entry) + ".";
    if (space > 0) codec += static_cast<char>('A' + space - 1);
    codec += formatted("%u.%X.%c%u", profile, reversed, highTier ? 'H' : 'L', static_cast<unsigned>(level));
    int last = 5;
    while (last >= 0 && constraints[last] == 0) --last;
    for (int i = 0; i <= last; ++i) codec += formatted(".%02X", static_cast<unsigned>(constraints[i]));
    return codec;
}

// dvh1.PP.LL: the Dolby Vision configuration's profile and level.
std::optional<std::string> dolbyVisionCodec(FourCharCode entry, ByteCursor record) {
    record.skip(2);  // version major, minor
    const auto fields = record.be16();
    const unsigned profile = fields >> 9;
    const unsigned level = (fields >> 3) & 0x3f;
    return fourCharCodeText(entry) + formatted(".%02u.%02u", profile, level);
}

// av01.P.LLT.DD: the AV1 codec configuration's profile, level, tier and bit depth.
std::optional<std::string> av1Codec(ByteCursor record) {
    const auto marker = record.u8();
    const auto profileLevel = record.u8();
    const auto flags = record.u8();
    if (marker != 0x81) return std::nullopt;
    const unsigned profile = profileLevel >> 5;
    const unsigned level = profileLevel & 0x1f;
    const bool highTier = flags & 0x80;
    const bool highBitDepth = flags & 0x40;
    const bool twelveBit = flags & 0x20;
    const unsigned depth = !highBitDepth ? 8 : (profile == 2 && twelveBit ? 12 : 10);
    return formatted("av01.%u.%02u%c.%02u", profile, level, highTier ? 'H' : 'M', depth);
}

// vp09.PP.LL.DD: the VP codec configuration's profile, level and bit depth.
std::optional<std::string> vp9Codec(ByteCursor record) {
    const auto version = record.u8();
    record.skip(3);  // flags
    const auto profile = record.u8();
    const auto level = record.u8();
    const auto depthAndChroma = record.u8();
    if (version != 1) return std::nullopt;
    return formatted("vp09.%02u.%02u.%02u", static_cast<unsigned>(profile), static_cast<unsigned>(level),
                     static_cast<unsigned>(depthAndChroma >> 4));
}

// The body of the next MPEG-4 descriptor of `tag` in `in` (a tag byte, then a size of one to four
// bytes of seven bits each), passing over others.
std::optional<ByteCursor> descriptor(ByteCursor& in, std::uint8_t tag) {
    while (!in.atEnd()) {
        const auto found = in.u8();
        std::size_t size = 0;
        bool more = true;
        for (int i = 0; i < 4 && more; ++i) {
            const auto byte = in.u8();
            size = size << 7 | (byte & 0x7f);
            more = byte & 0x80;
        }
        if (more) return std::nullopt;  // a size longer than four bytes is no descriptor's
        ByteCursor body = in.sub("descriptor", size);
        if (found == tag) return body;
    }
    return std::nullopt;
}

// mp4a.40.N (N the audio object type of MPEG-4 audio's decoder-specific configuration), or
// mp4a.OT for another object type of the elementary stream descriptor.
std::optional<std::string> mpeg4AudioCodec(ByteCursor esds) {
    esds.skip(4);  // version, flags
    auto stream = descriptor(esds, kElementaryStreamDescriptorTag);
    if (!stream) return std::nullopt;
    stream->skip(2);  // ES_ID
    const auto flags = stream->u8();
    if (flags & 0x80) stream->skip(2);             // depends on another stream
    if (flags & 0x40) stream->skip(stream->u8());  // URL
    if (flags & 0x20) stream->skip(2);             // OCR stream
    auto config = descriptor(*stream, kDecoderConfigDescriptorTag);
    if (!config) return std::nullopt;
    const auto objectType = config->u8();
    config->skip(12);  // stream type, buffer size, maximum and average bit rates
    if (objectType == 0) return std::nullopt;
    if (objectType != kMPEG4AudioObjectType) return formatted("mp4a.%02X", static_cast<unsigned>(objectType));
    auto specific = descriptor(*config, kDecoderSpecificInfoTag);
    if (!specific) return std::nullopt;
    const auto first = specific->u8();
    unsigned audioObjectType = first >> 3;
    if (audioObjectType == 31) audioObjectType = 32 + (((first & 0x07u) << 3) | (specific->u8() >> 5));
    if (audioObjectType == 0) return std::nullopt;
    return formatted("mp4a.40.%u", audioObjectType);
}

std::optional<std::string> videoCodec(FourCharCode type, ByteCursor entry) {
    entry.skip(kVisualSampleEntryFields);
    if (type == kAVC1 || type == kAVC3) {
        auto record = child(entry, kAVCConfiguration);
        return record ? avcCodec(type, *record) : std::nullopt;
    }
    if (type == kHVC1 || type == kHEV1) {
        auto record = child(entry, kHEVCConfiguration);
        return record ? hevcCodec(type, *record) : std::nullopt;
    }
    if (type == kDVH1 || type == kDVHE) {
        for (auto name : {kDolbyVisionConfiguration, kDolbyVisionConfigurationV, kDolbyVisionConfigurationW}) {
            if (auto record = child(entry, name)) return dolbyVisionCodec(type, *record);
        }
        return std::nullopt;
    }
    if (type == kAV01) {
        auto record = child(entry, kAV1Configuration);
        return record ? av1Codec(*record) : std::nullopt;
    }
    if (type == kVP09) {
        auto record = child(entry, kVPConfiguration);
        return record ? vp9Codec(*record) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> audioCodec(FourCharCode type, ByteCursor entry) {
    if (type == kAC3 || type == kEAC3 || type == kFLAC || type == kOpus) return fourCharCodeText(type);
    if (type != kMP4A) return std::nullopt;
    ByteCursor version = entry;
    version.skip(kAudioSampleEntryVersionOffset);
    const auto soundVersion = version.be16();
    entry.skip(kAudioSampleEntryFields + (soundVersion == 1 ? 16 : soundVersion == 2 ? 36 : 0));
    if (soundVersion > 2) return std::nullopt;
    auto esds = child(entry, kElementaryStreamDescriptor);
    // A QuickTime sound description keeps it inside its wave box.
    if (!esds) {
        if (auto wave = child(entry, kQuickTimeWave)) esds = child(*wave, kElementaryStreamDescriptor);
    }
    return esds ? mpeg4AudioCodec(*esds) : std::nullopt;
}

// What one track adds to the answer.
struct TrackAnswer {
    enum class Kind { passedOver, named, refused } kind = Kind::refused;
    std::string codec;
};

TrackAnswer trackCodec(ByteCursor track) {
    const TrackAnswer refused;
    auto media = child(track, kMediaBox);
    if (!media) return refused;
    auto handler = child(*media, kHandlerBox);
    if (!handler) return refused;
    handler->skip(8);  // version, flags, pre-defined
    const FourCharCode handlerType = handler->be32();
    if (handlerType != kVideoHandler && handlerType != kSoundHandler) return {TrackAnswer::Kind::passedOver, {}};
    auto information = child(*media, kMediaInformationBox);
    auto table = information ? child(*information, kSampleTableBox) : std::nullopt;
    auto descriptions = table ? child(*table, kSampleDescriptionBox) : std::nullopt;
    if (!descriptions) return refused;
    descriptions->skip(4);  // version, flags
    const auto entries = descriptions->be32();
    if (entries == 0) return refused;
    // The first sample entry describes the track's samples (fragmented movies name it in their
    // fragments, and packagers write one).
    auto entry = nextBox(*descriptions);
    if (!entry) return refused;
    auto codec = handlerType == kVideoHandler ? videoCodec(entry->type, entry->body)
                                              : audioCodec(entry->type, entry->body);
    if (!codec || codec->empty()) return refused;
    return {TrackAnswer::Kind::named, std::move(*codec)};
}

}  // namespace

std::vector<std::string> codecsOfInitSegment(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaximumInitSegmentBytes) bytes = bytes.first(kMaximumInitSegmentBytes);
    try {
        ByteCursor file(bytes, "init segment");
        std::optional<ByteCursor> movie;
        while (!movie) {
            auto box = nextBox(file);
            if (!box) return {};
            if (box->type == kMovieBox) movie = box->body;
        }
        std::vector<std::string> codecs;
        while (auto box = nextBox(*movie)) {
            if (box->type != kTrackBox) continue;
            auto answer = trackCodec(box->body);
            if (answer.kind == TrackAnswer::Kind::refused) return {};
            if (answer.kind == TrackAnswer::Kind::passedOver) continue;
            if (codecs.size() == kMaximumTracks) return {};
            codecs.push_back(std::move(answer.codec));
        }
        return codecs;
    } catch (const ByteCursorError&) {
        return {};  // a box or record that lies: no answer rather than part of one
    }
}

}  // namespace platform::mp4
