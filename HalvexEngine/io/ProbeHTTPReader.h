#pragma once
// Presents an HTTP byte source built for probing (label "probe", chunked reads of 64 KiB, 2 s per
// request, one attempt, the probe's control) as an IOReader, so a remote URL is probed through
// the same custom-reader path as any other source; the probe wraps it in a ProbeIOReader. The
// probe installs its interruption first, then calls open(). Reads and seeks run on the probe's
// demuxing thread;
// cancel() may come from any thread (the probe control's interruption) and unblocks a pending
// network read. The probe owns this reader and closes it after its demuxer.
#include <map>
#include <memory>
#include <string>

#include "HalvexEngine/io/IOReader.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

class AVIOReader;
class OriginRequestBudget;
class ProbeControl;

class ProbeHTTPReader final : public IOReader {
public:
    // Builds the AVIOReader (not opened yet). `discImageProbeEnabled` is true when the URL's path
    // extension (any case) is "iso", "img" or "udf". `budget`: the per-origin request budget its
    // requests take their slots from (the process's shared one when null; a test passes its own).
    ProbeHTTPReader(const platform::URL& url, const std::map<std::string, std::string>& httpHeaders,
                    std::shared_ptr<ProbeControl> control, std::shared_ptr<OriginRequestBudget> budget = nullptr);
    // The same over a reader the caller configured (tests).
    explicit ProbeHTTPReader(std::shared_ptr<AVIOReader> reader);
    ~ProbeHTTPReader() override;

    // Opens the source (its size, its first chunk); throws what AVIOReader::open() throws
    // (AVIOReaderError, the control's ProbeError or platform::CancellationError). Reads before a
    // successful open fail.
    void open();

    // Null buffer: -1. Otherwise the source's read; its end of file becomes 0, every other result
    // passes unchanged (a failure stays negative: the probe's control holds the reason).
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override;
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override;
    // Cancels the source, waits until none of its prefetch work runs, then closes it. Idempotent.
    void close() override;
    void cancel() override;
    bool discImageProbeEnabled() const override { return discImageProbeEnabled_; }

    const std::shared_ptr<AVIOReader>& reader() const { return reader_; }

private:
    std::shared_ptr<AVIOReader> reader_;
    bool discImageProbeEnabled_ = false;
};

}  // namespace halvex
