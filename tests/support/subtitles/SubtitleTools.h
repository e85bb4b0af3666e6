#pragma once
// Test helper: writes text files and runs the ffmpeg tools (and other command-line tools) on
// them, so that subtitle output can be compared with what a real tool reads or writes.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"  // readTextFile, for the suites that read what a tool wrote

namespace varnu::testing {

using ToolResult = ProcessResult;  // standard output captured, standard error discarded

// Runs the program with the arguments (no shell), capturing standard output; standard error is
// discarded.
ToolResult runTool(const std::vector<std::string>& arguments);

// Whether a program of that name is on the PATH.
bool toolAvailable(const std::string& program);

void writeTextFile(const std::filesystem::path& path, const std::string& text);

// Straight-alpha RGBA pixels (width × height × 4) of white text lines with a black outline on a
// transparent ground, as a subtitle picture looks, drawn by ffmpeg's drawtext filter with the
// given font (DejaVu Sans by default); one line per entry, from the top. Empty when ffmpeg fails.
// Line texts must not contain ':', '\'', '\\' or '%'.
std::vector<unsigned char> renderSubtitlePicture(const std::vector<std::string>& lines, int width, int height,
                                                 int fontSize = 40,
                                                 const std::string& fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// A PGS (".sup") stream written segment by segment on a 320x240 canvas: an empty display set at 0
// (the ffmpeg tool moves every input to start at 0), an epoch start at `showAt` with one
// `width` x `height` object at (x, y), and an empty display set at `clearAt`. The object is the
// straight-alpha RGBA picture given (pixels with alpha under 128 transparent, the others white
// when light, black when dark), or a solid white rectangle when `rgba` is empty. With `repeatAt`
// the same picture shows again from then for as long.
std::string pgsStream(double showAt, double clearAt, int x, int y, int width, int height,
                      const std::vector<unsigned char>& rgba = {}, double repeatAt = -1);

// The "Dialogue: " lines of an ASS script, in order.
std::vector<std::string> dialogueLines(const std::string& assScript);

}  // namespace varnu::testing
