/*
 * Turns FFmpeg's printf-style log calls into repaired UTF-8 lines for the engine log. The callback
 * formats a call under the state mutex, copies an error to the calling thread's innermost capture,
 * then compares the text with the last line: an equal one is only counted, a different one first
 * releases that count as a summary. Captures form a stack for each thread through outer_, so they
 * must be destroyed in reverse order of construction, on the thread that made them.
 */
#include "HalvexEngine/log/FFmpegLogBridge.h"

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/log/FFmpegRuntimeCheck.h"
#include "HalvexEngine/log/RepairedUTF8.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

namespace halvex {
namespace {

struct BridgeState {
    std::mutex lock;
    // Carried from call to call by av_log_format_line2: nonzero when the next text starts a new
    // line and so gets its prefix.
    int printPrefix = 1;
    std::optional<std::string> lastLine;
    // Repeats after the first printing: for A, A, A, B it is 2 when B arrives.
    long repeatCount = 0;
};

BridgeState& state() {
    // Lives for the process: FFmpeg calls back from worker threads that may outlast main's return.
    static auto* s = new BridgeState();
    return *s;
}

thread_local FFmpegErrorCapture* tCapture = nullptr;

// "<component>: <message>" without the context's address or the level, for error texts.
std::string capturedLine(void* context, const char* format, va_list arguments) {
    char buffer[1024];
    // Formatting uses up a va_list, and the callback needs the same arguments for its own line
    // too.
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    std::string message = detail::repairedUTF8(buffer, strnlen(buffer, sizeof buffer));
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    const AVClass* avClass = context ? *static_cast<AVClass**>(context) : nullptr;
    const char* name = avClass && avClass->item_name ? avClass->item_name(context) : nullptr;
    return name && *name ? std::string(name) + ": " + message : message;
}

}  // namespace

void ffmpegLogCallback(void* context, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level() || format == nullptr) return;
    char buffer[1024];
    std::memset(buffer, 0, sizeof buffer);
    auto& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        va_list copy;
        va_copy(copy, arguments);
        av_log_format_line2(context, level, format, copy, buffer, sizeof buffer, &s.printPrefix);
        va_end(copy);
    }
    std::string text = detail::repairedUTF8(buffer, strnlen(buffer, sizeof buffer));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return;
    // Done before the repeat test, so a capture also gets an error that the log merely counts.
    if (tCapture && level <= AV_LOG_ERROR) tCapture->lines_.push_back(capturedLine(context, format, arguments));

    std::optional<std::string> previous;
    long previousCount = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.lastLine && *s.lastLine == text) {
            ++s.repeatCount;
            return;
        }
        previous = std::exchange(s.lastLine, text);
        previousCount = std::exchange(s.repeatCount, 0);
    }
    // Emitted with the lock released: the log's handler runs on this thread, and an FFmpeg line
    // logged from it would deadlock on this mutex.
    if (previousCount >= 1 && previous) {
        EngineLog::emit("Last message repeated " + std::to_string(previousCount) + " times: " + *previous,
                        EngineLog::Category::ffmpeg, EngineLog::Level::info);
    }
    EngineLog::emit(text, EngineLog::Category::ffmpeg, EngineLog::Level::info);
}

void installFFmpegLogBridge() {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_flags(AV_LOG_SKIP_REPEATED | AV_LOG_PRINT_LEVEL);
    av_log_set_callback(&ffmpegLogCallback);
    FFmpegRuntimeCheck::reportOnce();
}

FFmpegErrorCapture::FFmpegErrorCapture() : outer_(tCapture) {
    static std::once_flag installed;
    std::call_once(installed, [] { installFFmpegLogBridge(); });
    tCapture = this;
}

FFmpegErrorCapture::~FFmpegErrorCapture() { tCapture = outer_; }

std::string FFmpegErrorCapture::joined() const {
    std::string text;
    for (const auto& line : lines_) text += (text.empty() ? "" : "; ") + line;
    return text;
}

}  // namespace halvex
