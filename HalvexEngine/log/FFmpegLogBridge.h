#pragma once
// FFmpeg's log callback: formats each FFmpeg log call into one line, collapses runs of identical
// lines into one "Last message repeated N times: " summary and hands the lines to EngineLog under
// the ffmpeg category. FFmpeg calls it from any thread; its state is process-wide under one mutex.
#include <cstdarg>
#include <string>
#include <vector>

namespace halvex {

// Has FFmpeg's log-callback form (context, level, format, arguments).
void ffmpegLogCallback(void* context, int level, const char* format, va_list arguments);

// Sets FFmpeg's log level to warning, its flags to skip-repeated and print-level, installs
// ffmpegLogCallback, then runs the once-per-process runtime report. Repeating it is harmless.
void installFFmpegLogBridge();

// Keeps the error lines (level error or worse) FFmpeg logs on the constructing thread while it lives,
// so that a failed FFmpeg call can name FFmpeg's own reason ("Tag dvh1 incompatible with output codec
// id '173'") in the error it raises. Installs the bridge on first use. Captures nest: an inner
// capture takes the lines while it lives. One thread; not shared.
class FFmpegErrorCapture {
public:
    FFmpegErrorCapture();
    ~FFmpegErrorCapture();
    FFmpegErrorCapture(const FFmpegErrorCapture&) = delete;
    FFmpegErrorCapture& operator=(const FFmpegErrorCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    // The lines joined by "; ", empty when none came.
    std::string joined() const;

private:
    friend void ffmpegLogCallback(void*, int, const char*, va_list);
    FFmpegErrorCapture* outer_;
    std::vector<std::string> lines_;
};

}  // namespace halvex
