/*
 * Splits a stream of MP4 boxes, arriving in chunks of any size, into one init header and a run of
 * fragment bytes. feed() is a state machine over phase_: it gathers a box header in
 * pendingHeaderBytes_, enterBox() picks the route by type, and the payload follows until its byte
 * count runs out. Header boxes collect in headerBuffer_ until "moov" ends, fragment boxes pass
 * straight through, and other boxes are dropped. Both handlers run inside feed(), on its caller's
 * thread.
 */
#include "HalvexEngine/remux/produce/FragmentSplitter.h"

#include <algorithm>
#include <limits>
#include <span>

#include "Platform/Foundation/ByteCursor.h"

namespace halvex {
namespace {

// Marks a box without a known end. The count is never reduced, so all later input belongs to that
// box.
constexpr std::uint64_t kToEndOfStream = std::numeric_limits<std::uint64_t>::max();

enum class BoxClass { header, fragment, discard };

BoxClass classify(const std::string& type) {
    if (type == "ftyp" || type == "moov") return BoxClass::header;
    if (type == "moof" || type == "mdat" || type == "styp" || type == "sidx") return BoxClass::fragment;
    return BoxClass::discard;
}

// The type of a box header: four ASCII characters, "????" when they are not ASCII.
std::string boxTypeText(std::span<const std::uint8_t> type) {
    std::string text;
    for (const auto c : type) {
        if (c > 0x7F) return "????";
        text.push_back(static_cast<char>(c));
    }
    return text;
}

}  // namespace

FragmentSplitter::FragmentSplitter(HeaderHandler onHeaderComplete, FragmentHandler onFragmentBytes)
    : onHeaderComplete_(std::move(onHeaderComplete)),
      onFragmentBytes_(std::move(onFragmentBytes)),
      phase_(AwaitingBoxHeader{}) {
    // The longest header gathered is 16 bytes: 4 of size, 4 of type and 8 of large size.
    pendingHeaderBytes_.reserve(16);
}

// Expects the complete 8 or 16 header bytes in pendingHeaderBytes_ and leaves that buffer empty
// for the next box.
void FragmentSplitter::enterBox(const std::string& type, std::uint64_t bytesRemaining) {
    switch (classify(type)) {
    case BoxClass::header:
        headerBuffer_.insert(headerBuffer_.end(), pendingHeaderBytes_.begin(), pendingHeaderBytes_.end());
        phase_ = InsideHeaderBox{type, bytesRemaining};
        break;
    case BoxClass::fragment:
        // The header bytes were held back while being gathered, so they go out ahead of the
        // payload to keep the box intact.
        if (onFragmentBytes_) onFragmentBytes_(pendingHeaderBytes_.data(), pendingHeaderBytes_.size());
        phase_ = InsideFragmentBox{type, bytesRemaining};
        break;
    case BoxClass::discard:
        phase_ = InsideDiscardBox{type, bytesRemaining};
        break;
    }
    pendingHeaderBytes_.clear();  // keeps its capacity
    // A box whose payload is empty is finished at once ("moov" then completes the header).
    if (bytesRemaining == 0) {
        // feed() would notice an empty payload only when another byte arrived; finishing here
        // delivers the header without waiting for one.
        if (auto* inside = std::get_if<InsideHeaderBox>(&phase_); inside && inside->boxType == "moov") {
            if (onHeaderComplete_) onHeaderComplete_(headerBuffer_);
            headerBuffer_.clear();
        }
        phase_ = AwaitingBoxHeader{};
    }
}

void FragmentSplitter::feed(const std::uint8_t* bytes, std::int64_t count) {
    if (count < 1 || bytes == nullptr) return;
    std::size_t offset = 0;
    const auto total = static_cast<std::size_t>(count);
    while (offset < total) {
        const std::size_t available = total - offset;
        if (std::holds_alternative<AwaitingBoxHeader>(phase_)) {
            // A chunk may end inside a header: after 3 bytes the loop ends, and the next call
            // takes the 5 still needed.
            const auto take = std::min<std::size_t>(available, 8 - pendingHeaderBytes_.size());
            pendingHeaderBytes_.insert(pendingHeaderBytes_.end(), bytes + offset, bytes + offset + take);
            offset += take;
            if (pendingHeaderBytes_.size() < 8) continue;
            platform::ByteCursor header(pendingHeaderBytes_, "box header");
            const std::uint64_t size = header.be32();
            const auto type = boxTypeText(header.bytes(4));
            // Size 1 means that the real size follows the type as a 64-bit number.
            if (size == 1) {
                phase_ = AwaitingLargeSize{type};  // the 8 header bytes stay pending
                continue;
            }
            // The size counts the header too: 24 leaves 16 payload bytes. Zero runs to the end of
            // the stream, and 2 to 7 are treated as an empty payload.
            enterBox(type, size == 0 ? kToEndOfStream : (size < 8 ? 0 : size - 8));
        } else if (auto* large = std::get_if<AwaitingLargeSize>(&phase_)) {
            const auto take = std::min<std::size_t>(available, 16 - pendingHeaderBytes_.size());
            pendingHeaderBytes_.insert(pendingHeaderBytes_.end(), bytes + offset, bytes + offset + take);
            offset += take;
            if (pendingHeaderBytes_.size() < 16) continue;
            platform::ByteCursor header(pendingHeaderBytes_, "box header");
            header.skip(8);
            const auto size = header.be64();
            // Here the header takes 16 bytes, so a size of 1016 leaves 1000. A size with the top
            // bit set is treated as open-ended.
            const std::uint64_t remaining =
                (size >> 63) != 0 ? kToEndOfStream : (size < 16 ? 0 : size - 16);
            // Copied because enterBox() assigns phase_, which destroys the state that `large`
            // points into while the type is still in use.
            const auto type = large->boxType;
            enterBox(type, remaining);
        } else if (auto* header = std::get_if<InsideHeaderBox>(&phase_)) {
            // The minimum is taken in 64 bits and cannot exceed `available`, so the narrowing cast
            // loses nothing.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(available, header->bytesRemaining));
            headerBuffer_.insert(headerBuffer_.end(), bytes + offset, bytes + offset + take);
            offset += take;
            if (header->bytesRemaining != kToEndOfStream) header->bytesRemaining -= take;
            if (header->bytesRemaining == 0) {
                // "ftyp" alone completes nothing; its bytes wait in the buffer for "moov".
                // Clearing afterwards lets a later header start afresh.
                if (header->boxType == "moov") {
                    if (onHeaderComplete_) onHeaderComplete_(headerBuffer_);
                    headerBuffer_.clear();
                }
                phase_ = AwaitingBoxHeader{};
            }
        } else if (auto* fragment = std::get_if<InsideFragmentBox>(&phase_)) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(available, fragment->bytesRemaining));
            // Hands out a pointer into the caller's buffer without copying. A payload spread over
            // several chunks arrives in as many calls.
            if (onFragmentBytes_) onFragmentBytes_(bytes + offset, take);
            offset += take;
            if (fragment->bytesRemaining != kToEndOfStream) fragment->bytesRemaining -= take;
            if (fragment->bytesRemaining == 0) phase_ = AwaitingBoxHeader{};
        } else if (auto* discard = std::get_if<InsideDiscardBox>(&phase_)) {
            // Skipped bytes are still counted, since the next box header is found only by reaching
            // the end of this one.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(available, discard->bytesRemaining));
            offset += take;
            if (discard->bytesRemaining != kToEndOfStream) discard->bytesRemaining -= take;
            if (discard->bytesRemaining == 0) phase_ = AwaitingBoxHeader{};
        }
    }
}

}  // namespace halvex
