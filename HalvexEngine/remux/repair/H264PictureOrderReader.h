#pragma once
// Reads the picture order count (POC) of H.264 packets without decoding them, through FFmpeg's
// H.264 parser over an unopened codec context that carries the stream's parameters (and so its
// avcC parameter sets). The parser keeps POC state across packets (frame_num wrap, POC MSB), so one
// reader belongs to one repair session and is fed that session's packets in decode order; after a
// seek the session calls resetParser(). Not thread-safe; FFmpeg types stay in the .cpp.
#include <cstdint>
#include <memory>
#include <optional>

struct AVCodecParameters;
struct AVPacket;
struct AVRational;

namespace halvex {

class H264PictureOrderReader {
public:
    // Nothing when FFmpeg has no H.264 decoder, the codec context cannot be allocated or filled
    // from the parameters, or the parser cannot be created.
    static std::unique_ptr<H264PictureOrderReader> make(const AVCodecParameters& parameters, AVRational timeBase);
    ~H264PictureOrderReader();
    H264PictureOrderReader(const H264PictureOrderReader&) = delete;
    H264PictureOrderReader& operator=(const H264PictureOrderReader&) = delete;

    // The access unit's POC (the parser's output_picture_number); nothing for an empty packet or
    // when the parser reports no picture.
    std::optional<std::int64_t> pictureOrderCount(const AVPacket& packet);
    // The parser's picture_structure after the last pictureOrderCount (3: a frame picture).
    int lastPictureStructure() const;
    // Closes the parser and creates a new one with the same flag; the codec context stays.
    void resetParser();

    static constexpr int framePictureStructure = 3;

private:
    struct State;
    explicit H264PictureOrderReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace halvex
