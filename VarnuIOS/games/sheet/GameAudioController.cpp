/*
 * Turns lobby snapshots and action words into clip names, and plays the files behind them one at a
 * time through the installed output. Snapshots are compared with the last one of the same kind,
 * and the changes found are queued or, for the showhand turn, spoken past the queue. The queue
 * moves on by itself: playNext starts a clip, its end comes back through
 * audioPlayerDidFinishPlaying, and a job on the executor calls playNext again. A generation
 * number, raised by each stop, ties callbacks and jobs to the run that made them, so late ones
 * change nothing.
 */
#include "VarnuIOS/games/sheet/GameAudioController.h"

#include <algorithm>
#include <array>

#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"

namespace varnu {

namespace {

// Lets the audio of other apps go on beneath the game clips.
constexpr platform::AVAudioSessionCategoryOptions mixWithOthers = 1;

// Compares whole words exactly, so callers lowercase the text first.
bool listed(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

// Created on first use and never deleted, so the raw `this` held by clip callbacks and queued jobs
// stays valid for the shared controller, even while the process exits.
GameAudioController& GameAudioController::shared() {
    static GameAudioController* controller = new GameAudioController();
    return *controller;
}

GameAudioController::GameAudioController() {
#ifdef VARNU_GAME_AUDIO_RESOURCES
    resources_ = VARNU_GAME_AUDIO_RESOURCES;
#endif
}

// The stop must come first: it has to reach the old output, which still plays the clip, before the
// pointer is replaced.
void GameAudioController::setOutput(std::shared_ptr<GameAudioOutput> output) {
    stop();
    output_ = std::move(output);
}

void GameAudioController::reset() {
    stop();
    previous_.clear();
}

// An unset switch counts as on; only a stored false silences the controller.
bool GameAudioController::isEnabled() const {
    platform::UserDefaults& store = defaults_ ? *defaults_ : platform::UserDefaults::standard();
    return store.storedBool(enabledKey).value_or(true);
}

void GameAudioController::setEnabled(bool enabled) {
    platform::UserDefaults& store = defaults_ ? *defaults_ : platform::UserDefaults::standard();
    store.setBool(enabledKey, enabled);
    if (!enabled) stop();
}

// The result is a name, not a proof that the file exists; clipFile settles that when the clip's
// turn comes. Case is ignored, so "Raise" in zhajinhua gives "zhajinhua_action_raise".
std::optional<std::string> GameAudioController::clipName(std::string_view action, PortalGameKind kind) {
    const std::string word = platform::lowercased(action);
    switch (kind) {
        case PortalGameKind::zhajinhua:
            // Starting and joining use the "portal_" prefix, the moves within a round
            // "zhajinhua_action_", so the two lists can't be merged.
            if (listed(word, {"start", "join"})) return "portal_zhajinhua_" + word;
            if (listed(word, {"peek", "fold", "call", "raise", "open", "showdown", "fold_confirm"}))
                return "zhajinhua_action_" + word;
            return std::nullopt;
        case PortalGameKind::showhand: return std::nullopt;
        case PortalGameKind::tenhalf:
            if (listed(word, {"start", "join", "hit", "stand", "fold"})) return "portal_tenhalf_" + word;
            return std::nullopt;
        case PortalGameKind::lucky:
            if (listed(word, {"spin", "result"})) return std::string("portal_lucky_result");
            return std::nullopt;
        case PortalGameKind::horse:
            if (listed(word, {"adopt", "feed", "walk", "rename", "revive"})) return "portal_horse_" + word;
            return std::nullopt;
    }
    return std::nullopt;
}

// Brings symbol, singular and plural to the one word used in card clip names; unknown text gives
// an empty string, which makes observe leave that card out.
std::string GameAudioController::suitWord(std::string_view suit) {
    const std::string word = platform::lowercased(suit);
    if (listed(word, {"♠", "spade", "spades"})) return "spade";
    if (listed(word, {"♥", "heart", "hearts"})) return "heart";
    if (listed(word, {"♦", "diamond", "diamonds"})) return "diamond";
    if (listed(word, {"♣", "club", "clubs"})) return "club";
    return {};
}

std::optional<std::string> GameAudioController::handTypeSound(std::string_view handStatus) {
    // The first keyword found anywhere in the text wins, so order matters: "同花顺" contains "同花" and
    // must stand before it, or a straight flush would be announced as a flush.
    static const std::array<std::pair<std::string_view, std::string_view>, 10> words{{{"豹子", "leopard"},
                                                                                      {"同花顺", "straight_flush"},
                                                                                      {"顺金", "straight_flush"},
                                                                                      {"金花", "flush"},
                                                                                      {"同花", "flush"},
                                                                                      {"顺子", "straight"},
                                                                                      {"对子", "pair"},
                                                                                      {"235", "235"},
                                                                                      {"散牌", "high_card"},
                                                                                      {"高牌", "high_card"}}};
    const std::string text = platform::lowercased(handStatus);
    for (const auto& [keyword, hand] : words)
        if (text.find(keyword) != std::string::npos) return "zhajinhua_type_" + std::string(hand);
    return std::nullopt;
}

std::string GameAudioController::spokenClip(std::string_view phrase) {
    if (phrase == showhandTurnPhrase) return "speech_showhand_turn";
    return {};
}

// The error_code overload keeps an unreadable path from throwing; it simply counts as not found.
std::optional<std::filesystem::path> GameAudioController::clipFile(const std::string& name) const {
    if (resources_.empty() || name.empty()) return std::nullopt;
    for (const auto& file : {resources_ / "GameAudio" / (name + ".m4a"), resources_ / (name + ".m4a")}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) return file;
    }
    return std::nullopt;
}

void GameAudioController::observe(const std::map<PortalGameKind, PortalGameSnapshot>& lobby) {
    for (const auto& [kind, snapshot] : lobby) {
        auto known = previous_.find(kind);
        if (known == previous_.end()) {
            previous_[kind] = snapshot;  // the first snapshot of a kind never sounds
            continue;
        }
        // A copy, because the next line overwrites the stored snapshot. Storing comes before the
        // joined check, so the baseline also advances while the member only watches.
        const PortalGameSnapshot before = known->second;
        known->second = snapshot;
        if (!snapshot.selfJoined) continue;
        // Only the step from not-his-turn to his turn sounds; further snapshots of the same turn
        // stay silent.
        if (snapshot.selfIsTurn && !before.selfIsTurn) {
            if (kind == PortalGameKind::zhajinhua) enqueue({"portal_turn_zhajinhua"});
            else if (kind == PortalGameKind::showhand) speak(showhandTurnPhrase);
            else enqueue({"portal_turn_tenhalf"});
        }
        if ((kind == PortalGameKind::zhajinhua || kind == PortalGameKind::showhand) && snapshot.selfSeen &&
            !before.selfSeen) {
            std::vector<std::string> cards;
            for (const auto& card : snapshot.selfCards) {
                // A face-down card has nothing to announce. A heart with rank "K" becomes
                // "zhajinhua_card_heart_k".
                if (!card.faceUp) continue;
                const std::string suit = suitWord(card.suit);
                const std::string rank = platform::lowercased(card.rank);
                if (!suit.empty() && !rank.empty()) cards.push_back("zhajinhua_card_" + suit + "_" + rank);
            }
            // Cards go in before the hand type, so the member hears his cards and then what they
            // make.
            enqueue(cards);
            if (!snapshot.handStatus.empty()) enqueueIfPresent(handTypeSound(snapshot.handStatus));
        }
    }
}

void GameAudioController::soundName(std::string_view action, PortalGameKind kind) {
    if (auto name = clipName(action, kind)) enqueue({*name});
}

void GameAudioController::playAction(std::string_view action) {
    if (action == "start") enqueue({"portal_horse_race_start"});
    else if (action == "join") enqueue({"portal_horse_race_join"});
    else if (action == "official_join") enqueue({"portal_horse_official_join"});
    else if (action == "official_leave") enqueue({"portal_horse_official_leave"});
}

// While a clip is playing the names only join the queue, and the end of that clip fetches them.
// With sound off they are dropped, not kept for later.
void GameAudioController::enqueue(const std::vector<std::string>& names) {
    if (!isEnabled()) return;
    for (const auto& name : names)
        if (!name.empty()) queue_.push_back(name);
    if (!playing_) playNext();
}

void GameAudioController::enqueueIfPresent(const std::optional<std::string>& name) {
    if (name && !name->empty()) enqueue({*name});
}

void GameAudioController::stop() {
    queue_.clear();
    // Raised before the output is told to stop, so an end reported because of the stop is already
    // out of date.
    ++generation_;
    if (output_) {
        if (playing_) output_->stopClip();
        output_->stopSpeaking();
    }
    playing_ = false;
}

// Leaves the queue and `playing_` untouched; a phrase without a clip gives an empty name, for
// which clipFile returns none.
void GameAudioController::speak(std::string_view phrase) {
    if (!isEnabled() || !output_) return;
    if (auto clip = clipFile(spokenClip(phrase))) output_->speak(*clip);
}

void GameAudioController::playNext() {
    // Each pass uses up one name, so clips that can't play are skipped until one starts or the
    // queue is empty. The switch is read again each time, as it may have changed since the names
    // were queued.
    while (true) {
        if (!isEnabled()) {
            stop();
            return;
        }
        if (queue_.empty()) {
            playing_ = false;
            return;
        }
        const std::string name = queue_.front();
        queue_.pop_front();
        auto file = clipFile(name);
        if (!file || !output_) continue;
        auto& session = platform::AVAudioSession::sharedInstance();
        // A true result here is a failure to set up the session, and this clip is given up.
        if (session.setCategory(platform::AVAudioSessionCategoryAmbient, platform::AVAudioSessionModeDefault,
                                platform::AVAudioSessionRouteSharingPolicy::defaultPolicy, mixWithOthers))
            continue;
        const std::uint64_t generation = generation_;
        // Set before the output is called and taken back if the clip doesn't start, so the loop
        // can try the next name.
        playing_ = true;
        const bool started = output_->playClip(*file, [this, generation](bool successfully) {
            if (generation == generation_) audioPlayerDidFinishPlaying(successfully);
        });
        if (started) return;
        playing_ = false;
    }
}

void GameAudioController::audioPlayerDidFinishPlaying(bool) {
    // Whatever the flag says, the next clip follows, from a job of its own on the main executor.
    platform::Executor& executor = executor_ ? *executor_ : platform::mainExecutor();
    // `playing_` stays true until the job runs, so an enqueue in between can't start a second
    // chain. A stop in between raises the number and the job returns without touching the new
    // state.
    const std::uint64_t generation = generation_;
    executor.enqueue([this, generation] {
        if (generation != generation_) return;
        playing_ = false;
        playNext();
    });
}

}  // namespace varnu
