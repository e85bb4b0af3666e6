#pragma once
// Named moments along a path a benchmark times (a press on play to the first picture): the window
// host, the player and the engine note where the path goes by, and a recorder the benchmark
// installs keeps them on its own clock. With no recorder installed a mark costs one atomic load.
// Any thread.
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

// Called on the marking thread, at once: it must be quick and must not mark again.
using PathMarkRecorder = std::function<void(std::string_view name)>;

// Installs `recorder` (nullptr: none); returns the one it replaces.
std::shared_ptr<const PathMarkRecorder> setPathMarkRecorder(std::shared_ptr<const PathMarkRecorder> recorder);

// Notes `name` with the installed recorder, if any.
void pathMark(std::string_view name);
// Whether a recorder is installed (for a mark that costs something to find out).
bool pathMarking();

}  // namespace platform
