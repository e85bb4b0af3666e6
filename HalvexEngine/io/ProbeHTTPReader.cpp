/*
 * Forwards the probe's reads and seeks to the static callbacks of an AVIOReader and translates its
 * end-of-file code. One constructor builds that reader from the probe configuration and hands it
 * to the other, which only keeps it. Nothing touches the source before open(), and destruction
 * goes through close().
 */
#include "HalvexEngine/io/ProbeHTTPReader.h"

#include <algorithm>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/private/ReaderText.h"

extern "C" {
#include <libavutil/error.h>
}

namespace halvex {
namespace {

bool isDiscImagePath(const platform::URL& url) {
    const std::string extension = detail::asciiLowered(url.pathExtension());
    return extension == "iso" || extension == "img" || extension == "udf";
}

}  // namespace

namespace {

AVIOReader::Configuration probeReaderConfiguration(const platform::URL& url,
                                                   const std::map<std::string, std::string>& httpHeaders,
                                                   std::shared_ptr<ProbeControl> control,
                                                   std::shared_ptr<OriginRequestBudget> budget) {
    auto configuration = AVIOReader::probeConfiguration(url, httpHeaders, std::move(control));
    // A null budget leaves the one that probeConfiguration() chose in place.
    if (budget) configuration.budget = std::move(budget);
    return configuration;
}

}  // namespace

ProbeHTTPReader::ProbeHTTPReader(const platform::URL& url, const std::map<std::string, std::string>& httpHeaders,
                                 std::shared_ptr<ProbeControl> control, std::shared_ptr<OriginRequestBudget> budget)
    : ProbeHTTPReader(
          AVIOReader::make(probeReaderConfiguration(url, httpHeaders, std::move(control), std::move(budget)))) {}

// The URL is asked of the member, not of the parameter, which the move has emptied by then; this
// holds because reader_ is declared before the flag.
ProbeHTTPReader::ProbeHTTPReader(std::shared_ptr<AVIOReader> reader)
    : reader_(std::move(reader)), discImageProbeEnabled_(isDiscImagePath(reader_->url())) {}

void ProbeHTTPReader::open() { reader_->open(); }

ProbeHTTPReader::~ProbeHTTPReader() { close(); }

std::int32_t ProbeHTTPReader::read(std::uint8_t* buffer, std::int32_t size) {
    if (!buffer) return -1;
    const int result = AVIOReader::readCallback(reader_.get(), buffer, size);
    return result == AVERROR_EOF ? 0 : result;
}

std::int64_t ProbeHTTPReader::seek(std::int64_t offset, std::int32_t whence) {
    return AVIOReader::seekCallback(reader_.get(), offset, whence);
}

void ProbeHTTPReader::cancel() { reader_->cancel(); }

void ProbeHTTPReader::close() {
    // Cancelling first unblocks a pending network read, so the wait that follows does not sit out
    // a request.
    reader_->cancel();
    reader_->waitForPrefetchWork();
    reader_->close();
}

}  // namespace halvex
