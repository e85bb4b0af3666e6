#pragma once
// Whether an opened MP4's streams are known from its header alone, and if so what libavformat's
// stream-info pass would have found for them, read from the header's records: an H.264 track's
// configuration record (profile, level, picture format, bit depth, field order, reorder depth,
// aspect ratio, colour and chroma siting of its sequence parameter set) and an AAC-LC track's
// decoder configuration (profile, frame size, sample format, channel layout), and the container's
// start and bit rate. The pass would decode a picture and an audio frame for the same values, which
// on a busy machine holds a film's start by tens of milliseconds. Anything it cannot answer for
// certain (another container, codec or stream kind, a record without its reorder depth, interlace
// or picture timing, a high-efficiency or low-rate AAC, more than two channels) it leaves alone:
// the pass runs as before. Any thread; touches only the context it is given.
struct AVFormatContext;

namespace halvex {

// Fills the streams of `format` (just opened, before any packet was read) and returns true when
// every stream is described by the header; returns false and changes nothing otherwise.
bool describeStreamsFromHeader(AVFormatContext& format);

}  // namespace halvex
