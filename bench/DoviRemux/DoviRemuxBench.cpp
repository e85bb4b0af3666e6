// Costs of the video preparation that runs per packet or before playback:
//  - one RPU NAL parsed, converted to 8.1 and written back (our Dovi library), against the floor of
//    any RPU reader: removing emulation prevention and checking the CRC32 with FFmpeg's own CRC;
//  - a whole profile 7 packet rewritten by the pump's converter, against copying the packet;
//  - the HDR10+ detection scan over a 16 MiB window of HEVC packets without HDR10+ (the whole
//    window is inspected), length-prefixed and Annex-B, against reading the same packets uninspected.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>

#include "Dovi/dovi.h"
#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/remux/repair/DoviRpuConverter.h"
#include "HalvexEngine/remux/repair/HDR10PlusScan.h"
#include "HalvexEngine/remux/repair/RepairedPacketSource.h"
#include "tests/support/dovi/RpuBuilder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/mem.h>
}

using namespace halvex;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes& profile7Rpu() {
    static const Bytes nal = varnu::testing::buildRpu(varnu::testing::profile7Spec(true)).nal;
    return nal;
}

// A slice-like unit of `size` bytes with no start-code emulation.
Bytes slice(std::size_t size, std::uint8_t header0 = 0x26) {
    Bytes unit(size);
    unit[0] = header0;
    unit[1] = 0x01;
    for (std::size_t i = 2; i < size; ++i) unit[i] = static_cast<std::uint8_t>(0x40 + (i * 131) % 191);
    return unit;
}

void appendLengthPrefixed(Bytes& out, const Bytes& unit) {
    const auto n = static_cast<std::uint32_t>(unit.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), unit.begin(), unit.end());
}

void appendAnnexB(Bytes& out, const Bytes& unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
}

PacketHandle packetOf(const Bytes& payload) {
    PacketHandle packet = makePacket();
    av_new_packet(packet.get(), static_cast<int>(payload.size()));
    std::memcpy(packet->data, payload.data(), payload.size());
    return packet;
}

}  // namespace

static void RpuParseConvertWrite(benchmark::State& state) {
    const Bytes& nal = profile7Rpu();
    for (auto _ : state) {
        DoviRpuOpaque* rpu = dovi_parse_unspec62_nalu(nal.data(), nal.size());
        dovi_convert_rpu_with_mode(rpu, DOVI_CONVERT_TO_PROFILE81);
        const DoviData* written = dovi_write_unspec62_nalu(rpu);
        benchmark::DoNotOptimize(written->len);
        dovi_data_free(written);
        dovi_rpu_free(rpu);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(nal.size()));
}
BENCHMARK(RpuParseConvertWrite);

// Peer: the least any RPU reader does with the same unit.
static void RpuUnescapeAndCrcOnly(benchmark::State& state) {
    const Bytes& nal = profile7Rpu();
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    Bytes rbsp(nal.size());
    for (auto _ : state) {
        std::size_t n = 0;
        int zeros = 0;
        for (std::size_t i = 2; i < nal.size(); ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            rbsp[n++] = nal[i];
            zeros = nal[i] == 0 ? zeros + 1 : 0;
        }
        benchmark::DoNotOptimize(av_crc(table, 0xFFFFFFFFu, rbsp.data() + 1, n - 6));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(nal.size()));
}
BENCHMARK(RpuUnescapeAndCrcOnly);

// A 4K-like profile 7 packet: a 60 KiB slice, two enhancement-layer units of 15 KiB, one RPU.
Bytes profile7Packet() {
    Bytes payload;
    appendLengthPrefixed(payload, slice(60 * 1024, 0x02));
    appendLengthPrefixed(payload, slice(15 * 1024, 0x7E));
    appendLengthPrefixed(payload, slice(15 * 1024, 0x7E));
    appendLengthPrefixed(payload, profile7Rpu());
    return payload;
}

static void ConvertPacketToProfile81(benchmark::State& state) {
    const Bytes payload = profile7Packet();
    for (auto _ : state) {
        state.PauseTiming();
        PacketHandle packet = packetOf(payload);
        state.ResumeTiming();
        benchmark::DoNotOptimize(DoviRpuConverter::convertPacketToProfile81(*packet, VideoNALFraming::lengthPrefixed(4)));
        state.PauseTiming();
        packet.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(ConvertPacketToProfile81);

// Peer: copying the same packet into a new buffer (the least a rewrite costs).
static void CopyPacket(benchmark::State& state) {
    const Bytes payload = profile7Packet();
    PacketHandle source = packetOf(payload);
    for (auto _ : state) {
        PacketHandle copy = makePacket();
        av_new_packet(copy.get(), source->size);
        std::memcpy(copy->data, source->data, static_cast<std::size_t>(source->size));
        benchmark::DoNotOptimize(copy->data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(CopyPacket);

namespace {

// 16 MiB of HEVC in 512 packets of 32 KiB (a prefix SEI with an unregistered message, slices), in
// memory, handed out by reference.
class WindowSource final : public RepairedPacketSource {
public:
    explicit WindowSource(bool annexB) : context_(avformat_alloc_context()) {
        AVStream* video = avformat_new_stream(context_, nullptr);
        video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        video->codecpar->codec_id = AV_CODEC_ID_HEVC;
        if (!annexB) {
            video->codecpar->extradata = static_cast<std::uint8_t*>(av_mallocz(23 + AV_INPUT_BUFFER_PADDING_SIZE));
            video->codecpar->extradata_size = 23;
            video->codecpar->extradata[0] = 1;
            video->codecpar->extradata[21] = 3;
        }
        Bytes sei = {0x4E, 0x01, 5, 24};  // user data unregistered, 24 bytes
        sei.insert(sei.end(), 24, 0x5A);
        sei.push_back(0x80);
        for (int i = 0; i < 512; ++i) {
            Bytes payload;
            const auto add = annexB ? appendAnnexB : appendLengthPrefixed;
            add(payload, sei);
            for (int s = 0; s < 4; ++s) add(payload, slice(32 * 1024 / 4 - 8));
            packets_.push_back(packetOf(payload));
            bytes_ += static_cast<std::int64_t>(payload.size());
        }
    }
    ~WindowSource() override { avformat_free_context(context_); }

    void rewind() { next_ = 0; }
    std::int64_t windowBytes() const { return bytes_; }

    int streamCount() const override { return 1; }
    const AVStream* stream(int index) const override { return index == 0 ? context_->streams[0] : nullptr; }
    int bestVideoStreamIndex() const override { return 0; }
    std::string formatName() const override { return "memory"; }
    void setEnabledStreams(const std::set<int>&) override {}
    PacketHandle nextRepairedPacket() override {
        if (next_ >= packets_.size()) return nullptr;
        PacketHandle packet = makePacket();
        av_packet_ref(packet.get(), packets_[next_++].get());
        return packet;
    }
    void cancel() override {}

private:
    AVFormatContext* context_;
    std::vector<PacketHandle> packets_;
    std::size_t next_ = 0;
    std::int64_t bytes_ = 0;
};

}  // namespace

static void HDR10PlusScan16MiB(benchmark::State& state) {
    WindowSource source(state.range(0) != 0);
    const HDR10PlusDetectionOptions options(1024, 16777216, 600.0);
    for (auto _ : state) {
        source.rewind();
        const auto result = scanForHDR10Plus(source, 0, options);
        if (result.outcome == HDR10PlusScanOutcome::found) state.SkipWithError("no HDR10+ in the window");
        benchmark::DoNotOptimize(result.bytes);
    }
    state.SetBytesProcessed(state.iterations() * source.windowBytes());
    state.SetLabel(state.range(0) ? "Annex-B" : "length-prefixed");
}
BENCHMARK(HDR10PlusScan16MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Peer: the same window read without inspecting a byte.
static void ReadWindowUninspected(benchmark::State& state) {
    WindowSource source(false);
    for (auto _ : state) {
        source.rewind();
        std::int64_t bytes = 0;
        while (PacketHandle packet = source.nextRepairedPacket()) bytes += packet->size;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * source.windowBytes());
}
BENCHMARK(ReadWindowUninspected)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
