/*
 * Maps one logical position onto a list of extents and fills a read piece by piece, from the base
 * reader or with zeros. The extents and their total are settled in the constructor; afterwards
 * position_ is the one value that changes, under the lock.
 */
#include "HalvexEngine/disc/ConcatIOReader.h"

#include <algorithm>
#include <cstring>

namespace halvex {

ConcatIOReader::ConcatIOReader(std::shared_ptr<IOReader> base, std::vector<Extent> extents) : base_(std::move(base)) {
    extents_.reserve(extents.size());
    for (auto extent : extents) {
        extent.length = std::max<std::int64_t>(extent.length, 0);
        std::int64_t sum = 0;
        // Also drops the extents after the overflowing one, so the kept ones are an unbroken
        // prefix and totalLength_ is their exact sum.
        if (__builtin_add_overflow(totalLength_, extent.length, &sum)) break;
        totalLength_ = sum;
        extents_.push_back(extent);
    }
}

std::int32_t ConcatIOReader::read(std::uint8_t* buffer, std::int32_t size) {
    if (buffer == nullptr || size < 1) return -1;
    std::lock_guard guard(lock_);
    if (position_ >= totalLength_) return 0;
    std::int64_t inside = position_;
    std::size_t k = 0;
    // The >= steps over empty extents too: lengths 10, 0, 5 and position 12 end at k = 2 with
    // inside = 2.
    while (k < extents_.size() && inside >= extents_[k].length) {
        inside -= extents_[k].length;
        ++k;
    }
    if (k == extents_.size()) return 0;
    const std::int64_t amount = std::min<std::int64_t>(totalLength_ - position_, size);
    std::int64_t delivered = 0;
    bool baseEnded = false;
    for (; delivered < amount && k < extents_.size(); ++k, inside = 0) {
        const auto& extent = extents_[k];
        const std::int64_t chunk = std::min(extent.length - inside, amount - delivered);
        if (chunk <= 0) continue;
        std::int64_t got = 0;
        if (extent.isZeroFill()) {
            std::memset(buffer + delivered, 0, static_cast<std::size_t>(chunk));
            got = chunk;
        } else {
            bool failed = base_->seek(extent.offset + inside, IOReader::seekSet) < 0;
            // The base may return less than asked, so the piece is read on until full, ended or
            // failed.
            while (!failed && got < chunk) {
                const auto n = base_->read(buffer + delivered + got, static_cast<std::int32_t>(chunk - got));
                if (n == 0) {
                    baseEnded = true;
                    break;
                }
                if (n < 0) failed = true;
                else got += n;
            }
            // Bytes this piece had already received are not counted, so position_ stays at or
            // before its start and the next call reads it again.
            if (failed) {
                if (delivered == 0) return -1;
                break;
            }
        }
        delivered += got;
        // Going on would place the next extent's bytes where the missing ones belong.
        if (baseEnded) break;
    }
    position_ += delivered;
    return static_cast<std::int32_t>(delivered);
}

std::int64_t ConcatIOReader::seek(std::int64_t offset, std::int32_t whence) {
    // Needs no lock, since totalLength_ does not change after construction.
    if (whence == IOReader::seekSize) return totalLength_;
    std::lock_guard guard(lock_);
    std::int64_t origin = 0;
    switch (whence) {
    case IOReader::seekSet: origin = 0; break;
    case IOReader::seekCur: origin = position_; break;
    case IOReader::seekEnd: origin = totalLength_; break;
    default: return -1;
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(origin, offset, &target)) return -1;
    if (target < 0) return -1;
    position_ = std::min(target, totalLength_);
    return position_;
}

void ConcatIOReader::cancel() { base_->cancel(); }

std::shared_ptr<IOReader> ConcatIOReader::makeIndependentReader() {
    auto independent = base_->makeIndependentReader();
    if (!independent) return nullptr;
    return std::make_shared<ConcatIOReader>(std::move(independent), extents_);
}

}  // namespace halvex
