#pragma once
// Which coded pictures of an H.264 or HEVC stream no other picture is predicted from: H.264's of
// nal_ref_idc 0, HEVC's sub-layer non-reference pictures of the highest temporal layer seen (a
// lower layer's may be referred to by a higher one). A decoder behind its timeline leaves such a
// picture out, which costs that picture alone, where decoding it late makes the pictures after it
// late as well.
//
// The packets are read as libavformat gives them: NAL units prefixed by their length (the size the
// stream's avcC or hvcC header names) when the header is one, after start codes otherwise. Packets
// are outside input: anything cut short or malformed is no disposable picture.
#include <cstddef>
#include <cstdint>

namespace platform::hls {

class DisposablePictures {
public:
    // `codec`: the stream's AVCodecID; `header`, `size`: its extradata (may be empty).
    DisposablePictures(int codec, const std::uint8_t* header, std::size_t size);

    // Whether the picture coded in `data` may be left out. Keeps the highest temporal layer seen.
    bool disposable(const std::uint8_t* data, std::size_t size);

private:
    enum class Kind { none, h264, hevc };
    // The first slice's NAL unit of the picture (its header's first bytes), or false.
    bool firstSlice(const std::uint8_t* data, std::size_t size, const std::uint8_t*& unit, std::size_t& length) const;
    bool isSlice(const std::uint8_t* unit, std::size_t length) const;

    Kind kind_ = Kind::none;
    int lengthSize_ = 0;  // 0: start codes
    int highestLayer_ = 0;
};

}  // namespace platform::hls
