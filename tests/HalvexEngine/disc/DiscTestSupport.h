#pragma once
// Helpers of the disc image suites: images loaded into memory readers, a reader that counts its
// reads, and a capture of engine log lines.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/FixtureTools.h"

namespace halvex::disctest {

inline std::vector<std::uint8_t> imageBytes(const std::filesystem::path& path) {
    auto bytes = varnu::testing::readFileBytes(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

inline std::shared_ptr<DataIOReader> memoryReader(const std::filesystem::path& path) {
    return std::make_shared<DataIOReader>(imageBytes(path));
}

// Forwards to another reader (its file identity too) and counts reads.
class CountingReader : public IOReader {
public:
    explicit CountingReader(std::shared_ptr<IOReader> inner) : inner_(std::move(inner)) {}
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override {
        ++reads;
        return inner_->read(buffer, size);
    }
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override { return inner_->seek(offset, whence); }
    void close() override {}
    std::optional<FileIdentity> fileIdentity() const override { return inner_->fileIdentity(); }
    int reads = 0;

private:
    std::shared_ptr<IOReader> inner_;
};

// Installs a log handler for its lifetime and keeps every line.
class LogCapture {
public:
    LogCapture() {
        EngineLog::setHandler([this](const std::string& line) {
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { EngineLog::setHandler(nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace halvex::disctest
