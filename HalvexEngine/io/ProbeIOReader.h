#pragma once
// Wraps any IOReader for a controlled probe and charges every read to the probe's ProbeControl:
// reads are refused once the byte budget is spent, shortened to what is left, and fail as soon as
// the control has failed (the reason stays recorded in the control). Reads and seeks run on the
// probing thread. close() does nothing: the inner reader belongs to its owner.
#include <memory>

#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/model/ProbeControl.h"

namespace halvex {

class ProbeIOReader final : public IOReader {
public:
    ProbeIOReader(std::shared_ptr<IOReader> reader, std::shared_ptr<ProbeControl> control)
        : reader_(std::move(reader)), control_(std::move(control)) {}

    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override;
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override;
    void close() override {}
    bool discImageProbeEnabled() const override { return reader_->discImageProbeEnabled(); }
    std::optional<FileIdentity> fileIdentity() const override { return reader_->fileIdentity(); }

    const std::shared_ptr<IOReader>& reader() const { return reader_; }
    const std::shared_ptr<ProbeControl>& control() const { return control_; }

private:
    std::shared_ptr<IOReader> reader_;
    std::shared_ptr<ProbeControl> control_;
};

}  // namespace halvex
