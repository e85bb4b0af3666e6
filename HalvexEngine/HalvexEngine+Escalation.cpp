// Software-path escalation (#561): a session whose media the system player refused on the loopback
// route is rebuilt once, at its position, on the software route that decodes with the engine's own
// decoders; when that cannot serve it either the original failure is published as if nothing had
// been tried. Once per load (the load's budget). Main thread.
#include <cstdio>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/ErrorText.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter emitEscalationLine{EngineLog::Category::engine, "[HalvexEngine] #561 "};

}  // namespace

platform::Task<void> HalvexEngine::escalateRefusedMediaToSoftwarePath(SoftwarePathEscalation::Request request) {
    co_await platform::resumeOn(platform::mainExecutor());
    const auto self = shared_from_this();
    // 1.–2. The gate, then the atomic check-and-spend of the load's budget.
    auto budget = recovery_.softwarePathEscalationBudget;
    if (!budget || budget->spent() || loadedOptions_.preferredDecodePath != DecodePath::automatic ||
        loadedOptions_.nativeRemoteHLS || request.domain != "CoreMediaErrorDomain") {
        co_return;
    }
    if (!budget->spend()) co_return;
    // 3.
    char position[32];
    std::snprintf(position, sizeof position, "%.2f", request.positionSeconds);
    emitEscalationLine("AVPlayer refused the media (" + request.domain + "/" + std::to_string(request.code) + ") at " +
                       position +
                       "s; rebuilding this session on the software path, which decodes it with libavcodec instead: " +
                       request.message);
    // 4.–6.
    std::exception_ptr failure;
    try {
        co_await reloadAtCurrentPositionOnSoftwarePath();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        emitEscalationLine("rebuilt on the software path");
        co_return;
    }
    emitEscalationLine("the software path cannot serve this session (" + platform::errorText(failure) +
                       "); surfacing the original failure");
    publishError(
        PlaybackErrorInfo::make(PlaybackErrorKind::nativeItemFailed(), request.message,
                                request.domain.empty() ? std::nullopt : std::optional<std::string>(request.domain),
                                request.code == 0 ? std::nullopt : std::optional<std::int64_t>(request.code)));
}

}  // namespace halvex
