#pragma once
// Why a live recording ended, and why one failed. RecordingFailure is thrown by the writer's
// creation and handed to the recording's failure action for the failures found while it records;
// description() renders the case with its values for the log ("writeTooSlow(bytesWritten: 10,
// queuedBytesDropped: 4)"). Plain values; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "HalvexEngine/model/VideoRoute.h"
#include "Platform/Foundation/Error.h"

namespace halvex {

enum class RecordingEndReason { stoppedByHost, sourceReset, sessionEnded };
std::string_view rawValue(RecordingEndReason reason);

class RecordingFailure : public platform::Error {
public:
    enum class Kind {
        unsupportedRoute,  // route(): the current route cannot record
        alreadyRecording,  // text(): the file a running recording writes
        cannotCreateFile,  // text(): the step of the set-up that failed
        diskFull,          // bytesWritten()
        writeFailed,       // text(): the muxer call and its code
        writeTooSlow,      // bytesWritten(), queuedBytesDropped()
        notLive,
        noStreamsToCopy,
    };

    static RecordingFailure unsupportedRoute(VideoRoute route);
    static RecordingFailure alreadyRecording(std::string url);
    static RecordingFailure cannotCreateFile(std::string reason);
    static RecordingFailure diskFull(std::int64_t bytesWritten);
    static RecordingFailure writeFailed(std::string reason);
    static RecordingFailure writeTooSlow(std::int64_t bytesWritten, std::int64_t queuedBytesDropped);
    static RecordingFailure notLive();
    static RecordingFailure noStreamsToCopy();

    Kind kind() const { return kind_; }
    VideoRoute route() const { return route_; }
    const std::string& text() const { return text_; }
    std::int64_t bytesWritten() const { return bytesWritten_; }
    std::int64_t queuedBytesDropped() const { return queuedBytesDropped_; }
    // The case's name and its values, as the log shows them.
    std::string description() const;
    static std::string_view caseName(Kind kind);

    bool operator==(const RecordingFailure& other) const {
        return kind_ == other.kind_ && route_ == other.route_ && text_ == other.text_ &&
               bytesWritten_ == other.bytesWritten_ && queuedBytesDropped_ == other.queuedBytesDropped_;
    }

private:
    explicit RecordingFailure(Kind kind);
    Kind kind_;
    VideoRoute route_ = VideoRoute::none;
    std::string text_;
    std::int64_t bytesWritten_ = 0;
    std::int64_t queuedBytesDropped_ = 0;
};

}  // namespace halvex
