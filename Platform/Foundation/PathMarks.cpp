/*
 * Keeps one process-wide recorder behind a mutex, with an atomic flag that mirrors whether one is
 * set, so a mark costs no lock while none is installed.
 */
#include "Platform/Foundation/PathMarks.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::atomic<bool> pathMarksOn{false};
std::mutex pathMarksLock;
std::shared_ptr<const PathMarkRecorder> pathMarksRecorder;

}  // namespace

std::shared_ptr<const PathMarkRecorder> setPathMarkRecorder(std::shared_ptr<const PathMarkRecorder> recorder) {
    std::lock_guard guard(pathMarksLock);
    auto previous = std::move(pathMarksRecorder);
    pathMarksRecorder = std::move(recorder);
    pathMarksOn.store(pathMarksRecorder != nullptr, std::memory_order_release);
    return previous;
}

bool pathMarking() { return pathMarksOn.load(std::memory_order_acquire); }

void pathMark(std::string_view name) {
    if (!pathMarksOn.load(std::memory_order_acquire)) return;
    std::shared_ptr<const PathMarkRecorder> recorder;
    {
        std::lock_guard guard(pathMarksLock);
        recorder = pathMarksRecorder;
    }
    // Runs on its own reference outside the lock, so a recorder just replaced stays alive through
    // a call already under way.
    if (recorder && *recorder) (*recorder)(name);
}

}  // namespace platform
