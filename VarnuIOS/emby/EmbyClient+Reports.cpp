// Favourite and played marks, playback reports, the end of the server's encodings, chapters.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackMarker.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

namespace {

// The 32-bit rate as the double of its shortest decimal text (1.1f is written 1.1, not
// 1.100000023841858), as the platform writes a Float.
double shortestDouble(float value) {
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating null, so the text is copied into a string up to written.ptr
    // before strtod reads it. Should the conversion fail, the plain widening is used.
    return written.ec == std::errc() ? std::strtod(std::string(text, written.ptr).c_str(), nullptr) : static_cast<double>(value);
}

// Sets the body and its content type together, so a request with a JSON body does not go out
// without the header.
void setJSONBody(URLRequest& request, const JSON& body) {
    request.httpBody = JSONEncoder().encode(body);
    request.setValue("application/json; charset=utf-8", "Content-Type");
}

}  // namespace

// A mark of the user's ("FavoriteItems", "PlayedItems"): POST {} to set it, DELETE to clear it.
Task<void> EmbyClient::setMark(EmbySession session, std::string collection, std::string itemID, bool on) {
    co_await resumeOn(executor_);
    // The user and item ids are escaped as path segments. The collection is not, so callers must
    // pass a fixed name, as setFavorite and setPlayed do.
    URL url = makeURL(session.serverURL, "Users/" + emby::pathSegment(session.userID) + "/" + collection + "/" + emby::pathSegment(itemID));
    URLRequest request = standardRequest(session, url, on ? "POST" : "DELETE", emby::requestTimeout);
    if (on) setJSONBody(request, JSON::object());
    co_await send(std::move(request), EmbyURLSession::main);
}

Task<void> EmbyClient::setFavorite(EmbySession session, std::string itemID, bool isFavorite) {
    co_await setMark(std::move(session), "FavoriteItems", std::move(itemID), isFavorite);
}

Task<void> EmbyClient::setPlayed(EmbySession session, std::string itemID, bool isPlayed) {
    co_await setMark(std::move(session), "PlayedItems", std::move(itemID), isPlayed);
}

// Posts a body the caller has already built. Unlike a "Stop" through reportPlayback, it does not
// end the encodings afterwards, and a failure goes straight to the caller.
Task<void> EmbyClient::sendStoppedReport(EmbySession session, JSON body) {
    co_await resumeOn(executor_);
    URL url = makeURL(session.serverURL, "Sessions/Playing/Stopped");
    URLRequest request = standardRequest(session, url, "POST", 60);
    setJSONBody(request, body);
    co_await send(std::move(request), EmbyURLSession::main);
}

Task<void> EmbyClient::reportPlayback(EmbySession session, EmbyMediaItem item, EmbyPlaybackSource source, std::string event,
                                      std::int64_t positionMilliseconds, bool isPaused, std::int64_t audioStreamIndex,
                                      std::int64_t subtitleStreamIndex, float playbackRate) {
    co_await resumeOn(executor_);
    const bool isStart = event == "Start";
    const bool isStop = event == "Stop";
    // A failure is held here instead of thrown at once, because a stop must still end the
    // encodings and co_await is not allowed inside a catch handler.
    std::exception_ptr failure;
    try {
        // Any event other than "Start" and "Stop" is sent as progress, with its name in EventName
        // below.
        std::string path = isStart ? "Sessions/Playing" : isStop ? "Sessions/Playing/Stopped" : "Sessions/Playing/Progress";
        // A tick is 100 nanoseconds, so 1,500 ms becomes 15,000,000. The position is clamped
        // before the multiplication: a negative one becomes 0, and the upper bound of INT64_MAX /
        // 10,000 keeps the product from overflowing.
        JSON body{{"ItemId", item.id},
                  {"MediaSourceId", source.mediaSourceID},
                  {"PlaySessionId", source.playSessionID},
                  {"PositionTicks", std::clamp<std::int64_t>(positionMilliseconds, 0, INT64_MAX / 10'000) * 10'000},
                  {"IsPaused", isPaused},
                  {"IsMuted", false},
                  {"CanSeek", true},
                  {"PlayMethod", source.method},
                  {"PlaybackRate", shortestDouble(playbackRate)}};
        // A negative index means no audio stream was chosen, and the field is left out.
        if (audioStreamIndex >= 0) body["AudioStreamIndex"] = audioStreamIndex;
        // A negative subtitle index is sent only with "SubtitleTrackChange", where the change
        // itself is the news; in other reports it is left out.
        if (subtitleStreamIndex >= 0 || event == "SubtitleTrackChange") body["SubtitleStreamIndex"] = subtitleStreamIndex;
        if (!isStart && !isStop) body["EventName"] = event;
        if (!source.liveStreamID.empty()) body["LiveStreamId"] = source.liveStreamID;
        URLRequest request = standardRequest(session, makeURL(session.serverURL, path), "POST", emby::requestTimeout);
        setJSONBody(request, body);
        co_await send(std::move(request), EmbyURLSession::main);
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after the report whether that succeeded or failed. stopActiveEncodings does not throw,
    // so the held failure is still there to be rethrown on the next line.
    if (isStop) co_await stopActiveEncodings(session);
    if (failure) std::rethrow_exception(failure);
}

Task<void> EmbyClient::stopActiveEncodings(EmbySession session) {
    co_await resumeOn(executor_);
    try {
        // Names only the device, not a play session, so the request is wider than the one in
        // releasePlaybackSession, which adds PlaySessionId.
        URL url = urlWithQuery(makeURL(session.serverURL, "Videos/ActiveEncodings"), {{"DeviceId", session.deviceID}});
        co_await send(standardRequest(session, url, "DELETE", emby::requestTimeout), EmbyURLSession::main);
    } catch (...) {
        // Whatever the answer or failure, a cancellation too, there is nothing the caller could
        // do about it: ending the encodings never fails.
    }
}

Task<std::vector<EmbyPlaybackMarker>> EmbyClient::chapterMarkers(EmbySession session, std::string itemID) {
    co_await resumeOn(executor_);
    URL url = urlWithQuery(makeURL(session.serverURL, "Users/" + emby::pathSegment(session.userID) + "/Items/" + emby::pathSegment(itemID)),
                           {{"Fields", "Chapters"}});
    // A failure is not caught here: playbackSource decides, going on without markers unless it was
    // a cancellation.
    JSON answer = co_await send(standardRequest(session, url, "GET", emby::requestTimeout), EmbyURLSession::main);
    std::vector<EmbyPlaybackMarker> markers;
    for (const JSON* chapter : jsonObjectList(jsonValue(answer, "Chapters"))) {
        std::string name = jsonString(jsonValue(*chapter, "Name"), "");
        // A chapter without a marker type takes its name as the type; one that has neither is
        // skipped.
        std::string type = jsonString(jsonValue(*chapter, "MarkerType"), name);
        if (type.empty()) continue;
        // Ticks become milliseconds: 900,000,000 is stored as 90,000, a minute and a half.
        markers.push_back(EmbyPlaybackMarker{std::move(type), jsonInt64(jsonValue(*chapter, "StartPositionTicks"), 0) / 10'000, std::move(name)});
    }
    co_return markers;
}

}  // namespace varnu
