#pragma once
// The secretary's screens: the host a chat screen embeds (it keeps its own activity model in step
// with the portal while the scene is active and a member is signed in, and refreshes the wallet
// after each successful claim or vote), the pinned cards (the life card or its folded tab, and the
// drop card), the drop detail with its claim buttons, the feedback line with the resend of an
// unconfirmed operation, the life portrait and card, and the life detail sheet with its sections.
// Views render what the model publishes and act only through its operations. Main executor only.
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/secretary/SecretaryActivityModel.h"

namespace varnu {

class SecretaryActivityHost : public platform::ui::View {
public:
    static constexpr const char* pendingKeyPrefix = "varnu.secretary.pending.";
    // `services`: the app's executor, clock and settings, which its model runs on and keeps its
    // unsettled operation in.
    explicit SecretaryActivityHost(SecretaryActivityServices services)
        : defaults_(services.defaults), model_(this, [services] { return SecretaryActivityModel::make(services); }) {}
    platform::ui::Node body() override;

private:
    platform::UserDefaults* defaults_;
    platform::ui::StateObject<SecretaryActivityModel> model_;
};

class SecretaryPinnedCards : public platform::ui::View {
public:
    // `defaults`: where the cards keep whether the life card is folded, and the lottery strip
    // whether it is (the standard store when null). `signedIn` false: no member's activities are
    // asked for, and the strip stands without waiting for them.
    explicit SecretaryPinnedCards(std::shared_ptr<SecretaryActivityModel> model,
                                  platform::UserDefaults* defaults = nullptr, bool signedIn = true)
        : model_(std::move(model)),
          defaults_(defaults),
          signedIn_(signedIn),
          lifeCollapsed_(this, "varnu.secretary.lifeEntryCollapsed", false, defaults) {}
    platform::ui::Node body() override;

private:
    std::shared_ptr<SecretaryActivityModel> model_;
    platform::UserDefaults* defaults_;
    bool signedIn_ = true;
    platform::ui::State<std::optional<SecretaryDrop>> selectedDrop_{this};
    platform::ui::State<std::optional<SecretaryLife>> selectedLife_{this};
    platform::ui::AppStorage<bool> lifeCollapsed_;
};

class SecretaryDropDetail : public platform::ui::View {
public:
    SecretaryDropDetail(std::shared_ptr<SecretaryActivityModel> model, SecretaryDrop original)
        : model_(std::move(model)), original_(std::move(original)) {}
    platform::ui::Node body() override;
    // The snapshot's copy of the round, else the last one seen, else the one opened.
    static SecretaryDrop currentDrop(const SecretaryActivityModel& model, const SecretaryDrop& original);

private:
    std::shared_ptr<SecretaryActivityModel> model_;
    SecretaryDrop original_;
};

// The model's message and, while an operation is unsettled, "查询并确认操作结果".
std::vector<platform::ui::Node> secretaryFeedback(const std::shared_ptr<SecretaryActivityModel>& model);

class SecretaryLifeEntry : public platform::ui::View {
public:
    SecretaryLifeEntry(SecretaryLife life, std::function<void()> open, std::function<void()> collapse)
        : life_(std::move(life)), open_(std::move(open)), collapse_(std::move(collapse)) {}
    platform::ui::Node body() override;

private:
    SecretaryLife life_;
    std::function<void()> open_;
    std::function<void()> collapse_;
};

class SecretaryLifeDetail : public platform::ui::View {
public:
    SecretaryLifeDetail(std::shared_ptr<SecretaryActivityModel> model, SecretaryLife original)
        : model_(std::move(model)), original_(std::move(original)) {}
    platform::ui::Node body() override;
    // The live life when it is the one opened (same lifeId), else the copy opened.
    static SecretaryLife currentLife(const SecretaryActivityModel& model, const SecretaryLife& original);

private:
    platform::ui::Node currentStorySection(const SecretaryLife& life);
    platform::ui::Node attributesSection(const SecretaryLife& life);
    platform::ui::Node footprintsSection();
    // The published chapters, newest first, as one thread of rows; each row's marker is a dot
    // whose line runs down to the next row's dot.
    platform::ui::Node chapterTimeline();
    platform::ui::Node chapterRow(const SecretaryChapter& chapter);
    static platform::ui::Node timelineMarker();
    // A chapter's text with the attribute keys named by their labels.
    static std::string chapterDisplayBody(const std::string& body) { return secretaryChapterDisplayBody(body); }
    platform::ui::Node recentResultsSection(const SecretaryLife& life);
    platform::ui::Node archivePreviewSection(const SecretaryLife& life);

    std::shared_ptr<SecretaryActivityModel> model_;
    SecretaryLife original_;
    platform::ui::State<std::string> section_{this, "人生概览"};
};

}  // namespace varnu
