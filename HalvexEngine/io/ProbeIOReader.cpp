/*
 * Puts the probe's control around each read and seek of the inner reader, turning what the control
 * throws into -1.
 */
#include "HalvexEngine/io/ProbeIOReader.h"

#include <algorithm>

namespace halvex {

std::int32_t ProbeIOReader::read(std::uint8_t* buffer, std::int32_t size) {
    try {
        control_->check();
    } catch (...) {
        return -1;
    }
    if (const auto& limits = control_->limits()) {
        // With a budget of 1000 bytes and 900 counted, a read of 256 is cut to 100; the next one
        // fails with inputLimit.
        const std::int64_t remaining = limits->maxInputBytes - control_->inputBytes();
        if (remaining < 1) {
            control_->fail(ProbeError::Code::inputLimit);
            return -1;
        }
        size = static_cast<std::int32_t>(std::min<std::int64_t>(size, remaining));
    }
    const std::int32_t result = reader_->read(buffer, size);
    try {
        control_->countInputBytes(result, size);
    } catch (...) {
        return -1;
    }
    return result;
}

std::int64_t ProbeIOReader::seek(std::int64_t offset, std::int32_t whence) {
    try {
        control_->check();
        const std::int64_t result = reader_->seek(offset, whence);
        // A control that failed during the seek turns even a successful position into -1.
        control_->check();
        return result;
    } catch (...) {
        return -1;
    }
}

}  // namespace halvex
