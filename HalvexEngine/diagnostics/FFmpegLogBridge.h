#pragma once
// FFmpeg's log callback: formats each FFmpeg log call into one line, collapses runs of identical
// lines into one "Last message repeated N times: " summary and hands the lines to EngineLog under
// the ffmpeg category. FFmpeg calls it from any thread; its state is process-wide under one mutex.
#include <cstdarg>

namespace halvex {

// Has FFmpeg's log-callback form (context, level, format, arguments).
void ffmpegLogCallback(void* context, int level, const char* format, va_list arguments);

// Sets FFmpeg's log level to warning, its flags to skip-repeated and print-level, installs
// ffmpegLogCallback, then runs the once-per-process runtime report. Repeating it is harmless.
void installFFmpegLogBridge();

}  // namespace halvex
