/*
 * Builds the failure values of a recording and the text that describes each one. Every factory
 * follows the same path: construct with a kind, fill in the fields that kind uses, then call
 * render(), which stores the finished text in rendering_. The names of the end reasons, which the
 * writer puts in its closing log line, are defined here too.
 */
#include "HalvexEngine/diagnostics/recording/RecordingFailure.h"

#include "HalvexEngine/diagnostics/recording/RecordingEndReason.h"

namespace halvex {

std::string_view rawValue(RecordingEndReason reason) {
    switch (reason) {
        case RecordingEndReason::stoppedByHost: return "stoppedByHost";
        case RecordingEndReason::sourceReset: return "sourceReset";
        case RecordingEndReason::sessionEnded: return "sessionEnded";
    }
    // Reached only by a value outside the enumerators; it keeps the function returning a valid
    // string.
    return "stoppedByHost";
}

RecordingFailure RecordingFailure::unsupportedRoute(VideoRoute route) {
    RecordingFailure failure(Kind::unsupportedRoute);
    // Has to be set before render(), which dereferences route_ for this kind.
    failure.route_ = route;
    failure.render();
    return failure;
}

RecordingFailure RecordingFailure::alreadyRecording(platform::URL url) {
    RecordingFailure failure(Kind::alreadyRecording);
    failure.url_ = std::move(url);
    failure.render();
    return failure;
}

RecordingFailure RecordingFailure::cannotCreateFile(std::string text) {
    RecordingFailure failure(Kind::cannotCreateFile);
    failure.text_ = std::move(text);
    failure.render();
    return failure;
}

RecordingFailure RecordingFailure::diskFull(std::int64_t bytesWritten) {
    RecordingFailure failure(Kind::diskFull);
    failure.bytesWritten_ = bytesWritten;
    failure.render();
    return failure;
}

RecordingFailure RecordingFailure::writeFailed(std::string text) {
    RecordingFailure failure(Kind::writeFailed);
    failure.text_ = std::move(text);
    failure.render();
    return failure;
}

// The first count is what had reached the muxer, the second what the full queue had refused when
// the failure was raised.
RecordingFailure RecordingFailure::writeTooSlow(std::int64_t bytesWritten, std::int64_t queuedBytesDropped) {
    RecordingFailure failure(Kind::writeTooSlow);
    failure.bytesWritten_ = bytesWritten;
    failure.queuedBytesDropped_ = queuedBytesDropped;
    failure.render();
    return failure;
}

RecordingFailure RecordingFailure::notLive() {
    RecordingFailure failure(Kind::notLive);
    failure.render();
    return failure;
}

RecordingFailure RecordingFailure::noStreamsToCopy() {
    RecordingFailure failure(Kind::noStreamsToCopy);
    failure.render();
    return failure;
}

// Reads only the fields belonging to kind_, so a new kind needs both a case here and a factory
// that fills its fields first. The text is a snapshot: changing a field afterwards does not update
// it.
void RecordingFailure::render() {
    switch (kind_) {
        case Kind::unsupportedRoute:
            rendering_ = "unsupportedRoute(" + std::string(rawValue(*route_)) + ")";
            break;
        case Kind::alreadyRecording: rendering_ = "alreadyRecording(" + url_->absoluteString() + ")"; break;
        case Kind::cannotCreateFile: rendering_ = "cannotCreateFile(\"" + text_ + "\")"; break;
        case Kind::diskFull: rendering_ = "diskFull(bytesWritten: " + std::to_string(bytesWritten_) + ")"; break;
        case Kind::writeFailed: rendering_ = "writeFailed(\"" + text_ + "\")"; break;
        case Kind::writeTooSlow:
            // With 1048576 bytes written and 1316 dropped this gives "writeTooSlow(bytesWritten:
            // 1048576, queuedBytesDropped: 1316)".
            rendering_ = "writeTooSlow(bytesWritten: " + std::to_string(bytesWritten_) +
                         ", queuedBytesDropped: " + std::to_string(queuedBytesDropped_) + ")";
            break;
        case Kind::notLive: rendering_ = "notLive"; break;
        case Kind::noStreamsToCopy: rendering_ = "noStreamsToCopy"; break;
    }
}

}  // namespace halvex
