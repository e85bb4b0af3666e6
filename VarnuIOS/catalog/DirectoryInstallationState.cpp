/*
 * Keeps the published fields of an installation run in step and derives the banner text from them.
 * A run starts with beginChecking, reports through updateProgress and ends in markComplete or
 * fail, while reset returns to idle. The banner is chosen by the flags first, complete before
 * failed, and then by the counts; the phase text appears in it only while no total is known.
 */
#include "VarnuIOS/catalog/DirectoryInstallationState.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Network/URLError.h"

namespace varnu {

namespace {

enum class FailureKind { outOfStorage, network, other };

// The failure as the platform's error form would name it: the Cocoa file error 640 (which is also
// what a write that hits a full disk becomes), the URL-loading domain, or anything else.
FailureKind classify(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so null is settled first.
    if (!error) return FailureKind::other;
    try {
        std::rethrow_exception(error);
    } catch (const platform::CocoaError& e) {
        return e.code() == platform::CocoaError::fileWriteOutOfSpace ? FailureKind::outOfStorage : FailureKind::other;
    } catch (const platform::URLError&) {
        return FailureKind::network;
    } catch (const std::system_error& e) {  // std::filesystem::filesystem_error too
        const auto code = e.code();
        // std::errc has no name for an exhausted disk quota, so that case is matched by category
        // and raw value.
        if (code == std::errc::no_space_on_device || (code.category() == std::generic_category() && code.value() == EDQUOT)) {
            return FailureKind::outOfStorage;
        }
        return FailureKind::other;
    } catch (...) {
        return FailureKind::other;
    }
}

}  // namespace

void DirectoryInstallationState::beginChecking(bool isInitial) {
    initial = isInitial;
    active = true;
    failed = false;
    complete = false;
    phase = std::string(checkingPhase);
    // A second first-installation run before a reset leaves `visible` alone, so an overlay hidden
    // in the meantime does not come back.
    if (isInitial && !presented) {
        visible = true;
        presented = true;
    }
}

void DirectoryInstallationState::updateProgress(std::int64_t unitsDone, std::int64_t unitsTotal) {
    done = unitsDone;
    total = unitsTotal;
    // Progress after a failure clears it, so the banner shows the percentage again.
    failed = false;
    phase = std::string(downloadingPhase);
}

void DirectoryInstallationState::markComplete() {
    done = total.get();
    complete = true;
    failed = false;
    phase = std::string(completePhase);
}

void DirectoryInstallationState::markPaused() {
    if (active.get() && !complete.get()) phase = std::string(pausedPhase);
}

void DirectoryInstallationState::fail(const std::exception_ptr& error) {
    failed = true;
    switch (classify(error)) {
        case FailureKind::outOfStorage: phase = std::string(outOfStoragePhase); break;
        case FailureKind::network: phase = std::string(networkPhase); break;
        case FailureKind::other: phase = std::string(failedPhase); break;
    }
}

void DirectoryInstallationState::reset() {
    visible = false;
    active = false;
    presented = false;
    failed = false;
    complete = false;
    done = 0;
    total = 0;
}

std::string DirectoryInstallationState::statusText() const {
    if (complete.get()) return "数据库已就绪";
    if (failed.get()) return "数据库下载失败 · 查看";
    // Also keeps the division below from a zero total.
    if (total.get() < 1) return "影视库 · " + phase.get();
    if (done.get() == total.get()) return "影视库 · 正在启用";
    // Multiplies before the integer division: 1 of 3 gives 33, where dividing first would give 0.
    return "影视库下载 " + std::to_string(done.get() * 100 / total.get()) + "% · 查看进度";
}

}  // namespace varnu
