#pragma once
// Why a live recording could not start or stopped on an error. Thrown by the writer's creation and
// the facade's start; the run-time cases (diskFull, writeFailed, writeTooSlow) reach the owner once
// through the writer's failure action. what() renders the case and its values for log lines.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "HalvexEngine/model/VideoRoute.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

class RecordingFailure : public std::exception {
public:
    enum class Kind {
        unsupportedRoute,
        alreadyRecording,
        cannotCreateFile,
        diskFull,
        writeFailed,
        writeTooSlow,
        notLive,
        noStreamsToCopy,
    };

    static RecordingFailure unsupportedRoute(VideoRoute route);
    static RecordingFailure alreadyRecording(platform::URL url);
    static RecordingFailure cannotCreateFile(std::string text);
    static RecordingFailure diskFull(std::int64_t bytesWritten);
    static RecordingFailure writeFailed(std::string text);
    static RecordingFailure writeTooSlow(std::int64_t bytesWritten, std::int64_t queuedBytesDropped);
    static RecordingFailure notLive();
    static RecordingFailure noStreamsToCopy();

    Kind kind() const { return kind_; }
    std::optional<VideoRoute> route() const { return route_; }          // unsupportedRoute
    const std::optional<platform::URL>& url() const { return url_; }   // alreadyRecording
    const std::string& text() const { return text_; }                  // cannotCreateFile, writeFailed
    std::int64_t bytesWritten() const { return bytesWritten_; }        // diskFull, writeTooSlow
    std::int64_t queuedBytesDropped() const { return queuedBytesDropped_; }  // writeTooSlow

    // "writeTooSlow(bytesWritten: 10, queuedBytesDropped: 4)", "notLive", ...
    const char* what() const noexcept override { return rendering_.c_str(); }

    bool operator==(const RecordingFailure& other) const {
        return kind_ == other.kind_ && route_ == other.route_ && url_ == other.url_ && text_ == other.text_ &&
               bytesWritten_ == other.bytesWritten_ && queuedBytesDropped_ == other.queuedBytesDropped_;
    }

private:
    explicit RecordingFailure(Kind kind) : kind_(kind) {}
    void render();

    Kind kind_;
    std::optional<VideoRoute> route_;
    std::optional<platform::URL> url_;
    std::string text_;
    std::int64_t bytesWritten_ = 0;
    std::int64_t queuedBytesDropped_ = 0;
    std::string rendering_;
};

}  // namespace halvex
