#pragma once
// DirectoryInstallationState: the observable progress of installing or updating the on-device
// catalog directory (manifest check, chunk downloads, decompression and checks, activation). The
// sync flow moves it through its phases; the watch tab shows `statusText` as its catalog banner and
// an installation overlay the first time a directory is installed. One instance belongs to each
// hybrid catalog state and lives as long as it. Main executor only; every write of a published
// field notifies its subscribers before the value is stored, equal values too.
#include <cstdint>
#include <exception>
#include <string>

#include "Platform/Combine/Published.h"

namespace varnu {

class DirectoryInstallationState {
public:
    static constexpr const char* preparingPhase = "准备下载";
    static constexpr const char* checkingPhase = "正在检查下载清单";
    static constexpr const char* downloadingPhase = "下载、解压并校验";
    static constexpr const char* completePhase = "数据库已下载并启用";
    static constexpr const char* pausedPhase = "已暂停，空闲时继续";
    static constexpr const char* outOfStoragePhase = "存储空间不足，请清理后重试";
    static constexpr const char* networkPhase = "网络连接暂不可用，请重试";
    static constexpr const char* failedPhase = "下载或校验未完成，请重试；已校验数据会保留";

    DirectoryInstallationState() = default;
    DirectoryInstallationState(const DirectoryInstallationState&) = delete;
    DirectoryInstallationState& operator=(const DirectoryInstallationState&) = delete;

    platform::Published<bool> initial{false};   // the last run is a first installation
    platform::Published<bool> visible{false};   // the overlay is to be shown
    platform::Published<bool> active{false};    // a run has started and was not reset
    platform::Published<std::string> phase{std::string(preparingPhase)};
    platform::Published<std::int64_t> done{0};
    platform::Published<std::int64_t> total{0};
    platform::Published<bool> failed{false};
    platform::Published<bool> complete{false};
    bool presented = false;  // the overlay was shown once since the last reset

    // A run begins; a first installation brings the overlay up once between two resets.
    void beginChecking(bool isInitial);
    void updateProgress(std::int64_t unitsDone, std::int64_t unitsTotal);
    void markComplete();
    // Only while a run is active and not complete.
    void markPaused();
    // The run failed: out of storage (the platform's file error 640, or a write that hit a full
    // disk), a network failure (any URL-loading error) or anything else, each with its text.
    void fail(const std::exception_ptr& error);
    // Hidden and idle again; the phase text and the first-install flag are kept.
    void reset();

    // The banner: "数据库已就绪", "数据库下载失败 · 查看", "影视库 · <phase>", "影视库 · 正在启用" or
    // "影视库下载 <percent>% · 查看进度".
    std::string statusText() const;
};

}  // namespace varnu
