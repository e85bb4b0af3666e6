#pragma once
// SecretaryActivityModel: the client's copy of the secretary's state and the member's claims and
// votes. One per host screen, shared by the screen's secretary views. A run (run()) fetches the
// activities, resends a claim or vote left unconfirmed, starts a one-second clock corrected to the
// server's time and long-polls the portal until its task is cancelled or a newer run replaces it.
//
// A claim or vote is idempotent on the portal through its request key: the operation is written
// to the settings before it is sent and removed only when the portal has settled it, so after a
// failure, a lost answer or a relaunch the very same operation, with the same key, goes out again.
// Several models may share one account's key (the chat room and the floating window): a model
// never overwrites or removes a stored operation that is not its own.
//
// Confined to its executor (the main executor in the app): every operation and the tasks it starts
// run there; published values are written only there. Made with make(); its tasks keep it alive.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/secretary/SecretaryRecords.h"

namespace platform {
class Clock;
class Executor;
class UserDefaults;
}  // namespace platform

namespace varnu {

class SecretaryService;

struct SecretaryActivityServices {
    platform::Executor* executor = nullptr;      // null: the main executor
    platform::Clock* clock = nullptr;            // null: the system clock
    platform::UserDefaults* defaults = nullptr;  // null: the app's standard settings
};

class SecretaryActivityModel : public std::enable_shared_from_this<SecretaryActivityModel> {
public:
    static constexpr const char* previewArchivePrefix = "varnu.secretary.preview";
    static constexpr const char* syncFailedMessage = "活动同步失败，请重试";
    static constexpr const char* uncertainMessage = "结果待确认，请查询状态；重新确认会沿用同一请求编号。";
    // Follows the portal's reason when it failed a claim or vote with a 5xx.
    static constexpr const char* failedSuffix = "，操作未完成，请重试。";
    static constexpr const char* archiveFailedMessage = "人生档案暂不可用，已保留本地缓存。";
    // The rest after a failed activities request doubles from one second up to this cap, so a
    // portal that keeps failing is not asked once a second for ever; an answer resets it.
    static constexpr std::chrono::seconds maximumFailureRest{30};

    static std::shared_ptr<SecretaryActivityModel> make(SecretaryActivityServices services = {});
    ~SecretaryActivityModel();

    platform::Published<std::int64_t> walletRevision{0};
    platform::Published<std::optional<SecretaryDrop>> lastDrop;
    platform::Published<std::optional<SecretarySnapshot>> state;
    // The member's first activities request has answered, or failed: until then no one knows
    // whether a life card stands at the top of the cards.
    platform::Published<bool> heard{false};
    platform::Published<std::string> message;
    platform::Published<bool> submitting{false};
    platform::Published<std::optional<SecretaryOperation>> pending;
    platform::Published<std::optional<SecretaryArchive>> archive;
    platform::Published<std::vector<SecretaryChapter>> chapters;
    platform::Published<bool> loadingHistory{false};
    platform::Published<std::int64_t> nowMs{0};

    // The sync run; returns when its task is cancelled or a newer run replaces it.
    platform::Task<void> run(std::shared_ptr<SecretaryService> service, std::optional<std::string> pendingStorageKey);
    platform::Task<void> refresh(bool wait);
    void apply(const SecretarySnapshot& snapshot);
    platform::Task<void> submit(SecretaryOperation operation);
    platform::Task<void> claim(SecretaryDrop drop, std::string buttonID);
    platform::Task<void> vote(SecretaryLife life, std::string optionID);
    platform::Task<void> loadHistory(SecretaryLife life);

    std::optional<SecretaryDrop> activeDrop() const;
    bool canVote(const SecretaryLife& life) const;
    const std::optional<std::string>& pendingStorageKey() const { return pendingStorageKey_; }
    platform::Executor& executor() const { return *executor_; }

    // A new request key: a random UUID in its canonical upper-case form with dashes.
    static std::string makeRequestKey();

private:
    explicit SecretaryActivityModel(SecretaryActivityServices services);
    // `self` is held by the frame from its creation: a spawned task may start after its spawner
    // ended (cancelled at once), when nothing else holds the model any more.
    platform::Task<void> runClock(std::shared_ptr<SecretaryActivityModel> self);
    void persistPending();
    // Removes the stored operation when it is `settled` (another model's stays).
    void forgetStored(const SecretaryOperation& settled);
    std::optional<SecretaryOperation> storedOperation() const;
    std::int64_t localMs() const;

    platform::Executor* executor_;
    platform::Clock* clock_;
    platform::UserDefaults* defaults_;
    std::shared_ptr<SecretaryService> service_;
    std::optional<std::string> pendingStorageKey_;
    std::int64_t clockOffset_ = 0;
    bool refreshing_ = false;
    bool lastRefreshFailed_ = false;
    // The life an archive load was asked for while another load ran: fetched when that one ends.
    std::optional<SecretaryLife> historyWanted_;
    platform::UUID generation_;
};

}  // namespace varnu
