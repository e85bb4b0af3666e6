/*
 * Reads a local media file with FFmpeg and feeds its subtitle packets to a real packet store,
 * either at once or in steps by time, while player and side-reader calls are written down as text.
 * A load has to come before decoders can be made, because they are built from the streams of the
 * input it leaves open. The selection and prefetch methods act on nothing: they append a line to
 * the shared call list, which tests then search by exact text.
 */
#include "tests/HalvexEngine/subtitles/session/FakeSubtitleSessionHost.h"

#include <algorithm>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex::testing {

struct FakeSubtitleSessionHost::HeldPacket {
    double seconds = 0;
    platform::ffmpeg::Packet packet;
    AVRational timeBase{1, 1000};
    bool isPGS = false;
};

// Defined here because destroying the vector of held packets needs their complete type, which the
// header only declares.
FakeSubtitleSessionHost::FakeSubtitleSessionHost() = default;
FakeSubtitleSessionHost::~FakeSubtitleSessionHost() = default;

long FakeSubtitleSessionHost::loadMedia(const std::string& path) {
    format_.reset();
    platform::ffmpeg::Dictionary dictionary;
    // Restricts FFmpeg to local files, so media that refers to a network address cannot open it.
    dictionary.set("protocol_whitelist", "file");
    if (platform::ffmpeg::openInput(format_, path.c_str(), nullptr, &dictionary) < 0)
        throw std::runtime_error("open " + path);
    avformat_find_stream_info(format_.get(), nullptr);
    long stored = 0;
    platform::ffmpeg::Packet packet(av_packet_alloc());
    // Ends on any negative result, so a read error partway stops the load like the end of the file
    // does, without throwing.
    while (av_read_frame(format_.get(), packet.get()) >= 0) {
        const AVStream* stream = format_->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            store->append(packet->stream_index, packet.get(), stream->time_base,
                          stream->codecpar->codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE, SubtitlePacketWriter::pump);
            ++stored;
        }
        av_packet_unref(packet.get());
    }
    return stored;
}

long FakeSubtitleSessionHost::loadMediaHeld(const std::string& path) {
    format_.reset();
    held_.clear();
    platform::ffmpeg::Dictionary dictionary;
    dictionary.set("protocol_whitelist", "file");
    if (platform::ffmpeg::openInput(format_, path.c_str(), nullptr, &dictionary) < 0)
        throw std::runtime_error("open " + path);
    avformat_find_stream_info(format_.get(), nullptr);
    platform::ffmpeg::Packet packet(av_packet_alloc());
    while (av_read_frame(format_.get(), packet.get()) >= 0) {
        const AVStream* stream = format_->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            // The time is pts times the time base: pts 2500 at 1/1000 gives 2.5 s. The clone holds
            // its own reference, which survives the unref below.
            HeldPacket entry{static_cast<double>(packet->pts) * av_q2d(stream->time_base),
                             platform::ffmpeg::Packet(av_packet_clone(packet.get())), stream->time_base,
                             stream->codecpar->codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE};
            held_.push_back(std::move(entry));
        }
        av_packet_unref(packet.get());
    }
    return static_cast<long>(held_.size());
}

void FakeSubtitleSessionHost::storeThrough(double seconds) {
    for (auto& entry : held_) {
        // An empty handle marks a packet already stored. The scan goes on past later times because
        // packets stay in file order: with 1, 4 and 2.5 s held, a call with 3 stores the first and
        // third, and a later call with 5 only the second.
        if (!entry.packet || entry.seconds > seconds) continue;
        store->append(entry.packet->stream_index, entry.packet.get(), entry.timeBase, entry.isPGS,
                      SubtitlePacketWriter::pump);
        entry.packet.reset();
    }
}

std::unique_ptr<EmbeddedSubtitleDecoder> FakeSubtitleSessionHost::makeSubtitleDecoder(std::int32_t streamIndex) {
    calls.push_back("makeSubtitleDecoder " + std::to_string(streamIndex));
    // The negative check must precede the unsigned cast. A refused request has already been
    // recorded.
    if (!format_ || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= format_->nb_streams) return nullptr;
    std::optional<int> page;
    if (options.teletextPage) page = static_cast<int>(*options.teletextPage);
    return EmbeddedSubtitleDecoder::make(*format_->streams[streamIndex], 320, 240, false, page);
}

void FakeSubtitleSessionHost::dropNativeSubtitleCueStores() {
    calls.push_back("dropNativeSubtitleCueStores");
    stores.clear();
}
void FakeSubtitleSessionHost::applyTeletextPage(std::optional<long> page) {
    // Kept in the options so that the next decoder made uses this page.
    options.teletextPage = page;
    calls.push_back("applyTeletextPage " + (page ? std::to_string(*page) : std::string("none")));
}
void FakeSubtitleSessionHost::selectRemoteLegibleOption(long ordinal) {
    calls.push_back("selectRemoteLegibleOption " + std::to_string(ordinal));
}
void FakeSubtitleSessionHost::selectInjectedRendition(const std::string& name, long externalID) {
    calls.push_back("selectInjectedRendition " + name + " " + std::to_string(externalID));
}
void FakeSubtitleSessionHost::clearLegibleSelection() { calls.push_back("clearLegibleSelection"); }
void FakeSubtitleSessionHost::applyNativeLegibleSelection(std::optional<long> ordinal) {
    calls.push_back("applyNativeLegibleSelection " + (ordinal ? std::to_string(*ordinal) : std::string("none")));
}
void FakeSubtitleSessionHost::armSubtitleForwardPrefetch(std::optional<double> playhead) {
    // A given playhead is written with six decimals, so 12.5 is recorded as "12.500000".
    calls.push_back("armSubtitleForwardPrefetch " + (playhead ? std::to_string(*playhead) : std::string("clock")));
}
void FakeSubtitleSessionHost::cancelSubtitleForwardPrefetch(SubtitleDrainStopReason reason) {
    calls.push_back("cancelSubtitleForwardPrefetch " + std::string(rawValue(reason)));
}

// Matches the whole entry, arguments included, and tells nothing of order or count.
bool FakeSubtitleSessionHost::called(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

}  // namespace halvex::testing
