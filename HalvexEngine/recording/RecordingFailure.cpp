/*
 * Builds the failure values of a live recording and renders them as text. Each factory sets the
 * kind and only the fields that kind uses, so the others keep their defaults and two failures of
 * one kind compare equal exactly when their own values match. The factory then renders
 * description() and stores the result as the error's message, which is why the fields have to be
 * filled before that step.
 */
#include "HalvexEngine/recording/RecordingFailure.h"

namespace halvex {

namespace {

// The route's case name; VideoRoute's own text lives in the model, above this library.
std::string_view routeName(VideoRoute route) {
    // There is no default label, so a compiler can warn about a route that is added without a name
    // here.
    switch (route) {
        case VideoRoute::none: return "none";
        case VideoRoute::remoteBypass: return "remoteBypass";
        case VideoRoute::loopback: return "loopback";
        case VideoRoute::software: return "software";
        case VideoRoute::audio: return "audio";
    }
    return "none";
}

}  // namespace

std::string_view rawValue(RecordingEndReason reason) {
    switch (reason) {
        case RecordingEndReason::stoppedByHost: return "stoppedByHost";
        case RecordingEndReason::sourceReset: return "sourceReset";
        case RecordingEndReason::sessionEnded: return "sessionEnded";
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast.
    return "stoppedByHost";
}

// Leaves the message unset, because the values that description() prints are not there yet.
RecordingFailure::RecordingFailure(Kind kind) : kind_(kind) {}

RecordingFailure RecordingFailure::unsupportedRoute(VideoRoute route) {
    RecordingFailure failure(Kind::unsupportedRoute);
    failure.route_ = route;
    failure.setLocalizedDescription(failure.description());
    return failure;
}

RecordingFailure RecordingFailure::alreadyRecording(std::string url) {
    RecordingFailure failure(Kind::alreadyRecording);
    failure.text_ = std::move(url);
    failure.setLocalizedDescription(failure.description());
    return failure;
}

RecordingFailure RecordingFailure::cannotCreateFile(std::string reason) {
    RecordingFailure failure(Kind::cannotCreateFile);
    failure.text_ = std::move(reason);
    failure.setLocalizedDescription(failure.description());
    return failure;
}

RecordingFailure RecordingFailure::diskFull(std::int64_t bytesWritten) {
    RecordingFailure failure(Kind::diskFull);
    failure.bytesWritten_ = bytesWritten;
    failure.setLocalizedDescription(failure.description());
    return failure;
}

RecordingFailure RecordingFailure::writeFailed(std::string reason) {
    RecordingFailure failure(Kind::writeFailed);
    failure.text_ = std::move(reason);
    failure.setLocalizedDescription(failure.description());
    return failure;
}

// Both counts have the same type, so swapped arguments would compile and only show up as a wrong
// message.
RecordingFailure RecordingFailure::writeTooSlow(std::int64_t bytesWritten, std::int64_t queuedBytesDropped) {
    RecordingFailure failure(Kind::writeTooSlow);
    failure.bytesWritten_ = bytesWritten;
    failure.queuedBytesDropped_ = queuedBytesDropped;
    failure.setLocalizedDescription(failure.description());
    return failure;
}

RecordingFailure RecordingFailure::notLive() {
    RecordingFailure failure(Kind::notLive);
    failure.setLocalizedDescription(failure.description());
    return failure;
}

RecordingFailure RecordingFailure::noStreamsToCopy() {
    RecordingFailure failure(Kind::noStreamsToCopy);
    failure.setLocalizedDescription(failure.description());
    return failure;
}

// The returned view points at a string literal and stays valid for the whole run.
std::string_view RecordingFailure::caseName(Kind kind) {
    switch (kind) {
        case Kind::unsupportedRoute: return "unsupportedRoute";
        case Kind::alreadyRecording: return "alreadyRecording";
        case Kind::cannotCreateFile: return "cannotCreateFile";
        case Kind::diskFull: return "diskFull";
        case Kind::writeFailed: return "writeFailed";
        case Kind::writeTooSlow: return "writeTooSlow";
        case Kind::notLive: return "notLive";
        case Kind::noStreamsToCopy: return "noStreamsToCopy";
    }
    return "writeFailed";
}

// The text goes between the quotes as it is, without escaping: a reason of header gives
// cannotCreateFile("header"). The kinds without values give the bare case name.
std::string RecordingFailure::description() const {
    std::string text(caseName(kind_));
    switch (kind_) {
        case Kind::unsupportedRoute: return text + "(" + std::string(routeName(route_)) + ")";
        case Kind::alreadyRecording:
        case Kind::cannotCreateFile:
        case Kind::writeFailed: return text + "(\"" + text_ + "\")";
        case Kind::diskFull: return text + "(bytesWritten: " + std::to_string(bytesWritten_) + ")";
        case Kind::writeTooSlow:
            return text + "(bytesWritten: " + std::to_string(bytesWritten_) +
                   ", queuedBytesDropped: " + std::to_string(queuedBytesDropped_) + ")";
        case Kind::notLive:
        case Kind::noStreamsToCopy: return text;
    }
    // Reached only by a value outside the enumerators; caseName() has then supplied writeFailed,
    // which is returned without parentheses.
    return text;
}

}  // namespace halvex
