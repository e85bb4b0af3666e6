#pragma once
// The chat composer and its parts, under every chat timeline (the chat screen, a game table's dock,
// the floating window).
//
// PortalChatComposer: from top to bottom the emoji, sticker and GIF panel; the slash-command
// suggestions; the bar naming the message answered; the preview of a picked or pasted picture with
// its confirm button; the last media failure with its retry; and the input row (emoji button,
// photo button, the text input, send button). It sends no text itself: Return and the send button
// call `onSend` when the trimmed draft is not empty and nothing is being sent, except for the
// command "/lottery", which opens the lottery centre instead. Media go through its own
// ChatMediaComposerState to `onSendMedia`. Main executor only.
//
// The panel's kinds are a list (`panelKinds()`), so a later kind (a red packet, say) is one entry
// and one case of `panelContent`.
//
// ChatMessageInput: the text field: it grows with its text (34 to 110 points, 66 when compact) and
// scrolls beyond, Return sends and Shift+Return breaks the line (never while an input method
// composes), a pasted picture goes to `onPasteImage`, the placeholder "发送消息", at most 240
// characters. A change of `dismissInputRequest` takes the keyboard away.
//
// ChatCommandSuggestions: while the trimmed, lower-cased draft starts with "/" and holds no space,
// a box of the commands that start with it (the built-in "/lottery" and "/red" until the portal's
// list arrives); a tap writes the command into the draft.
//
// ChatStickerPicker: the portal's stickers or GIFs in a grid, the member's recent ones above
// them; the catalogue is kept per portal address in the settings so the panel fills at once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/chat/media/ChatMediaComposerState.h"
#include "VarnuIOS/model/chat/ChatOutgoingMedia.h"
#include "VarnuIOS/model/chat/ChatRemoteSticker.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"

namespace varnu {

class AppModel;
class PortalClient;

// ---- the text input --------------------------------------------------------------------------------

class ChatMessageInput : public platform::ui::View {
public:
    static constexpr std::size_t limit = 240;
    static constexpr std::string_view placeholder = "发送消息";

    ChatMessageInput(platform::ui::Binding<std::string> text, bool compact, std::function<void()> onSend,
                     std::function<void(const std::string& bytes)> onPasteImage, int dismissInputRequest)
        : text_(std::move(text)),
          compact_(compact),
          onSend_(std::move(onSend)),
          onPasteImage_(std::move(onPasteImage)),
          dismissInputRequest_(dismissInputRequest) {}
    platform::ui::Node body() override;

    // What the field keeps of an edit: its first 240 characters.
    static std::string cut(const std::string& text);

private:
    platform::ui::Binding<std::string> text_;
    bool compact_;
    std::function<void()> onSend_;
    std::function<void(const std::string&)> onPasteImage_;
    int dismissInputRequest_;
    platform::ui::State<bool> focused_{this, false};
};

// ---- slash commands --------------------------------------------------------------------------------

struct ChatCommand {
    std::string command;
    std::string description;
    bool operator==(const ChatCommand&) const = default;
    // Both members required and texts (std::invalid_argument otherwise); others ignored.
    static ChatCommand decoded(const platform::JSON& object);
};

class ChatCommandSuggestions : public platform::ui::View {
public:
    static std::vector<ChatCommand> builtIn();
    // The draft trimmed and lower-cased.
    static std::string typedPrefix(const std::string& draft);
    static bool isShown(const std::string& draft);
    static std::vector<ChatCommand> matching(const std::vector<ChatCommand>& commands, const std::string& draft);
    // The draft a tap leaves: the command and one space ("/lottery" alone).
    static std::string chosen(const ChatCommand& command);
    // The reply's "commands" read as a list (absent: empty); none when it does not decode.
    static std::optional<std::vector<ChatCommand>> commandsOf(const platform::JSON& reply);

    // `mostHeight`: the box's most height (130 points; a compact composer's small window keeps two
    // rows' room for what stands above it).
    ChatCommandSuggestions(platform::ui::Binding<std::string> draft, std::shared_ptr<PortalClient> client, bool demo,
                           double mostHeight = 130)
        : draft_(std::move(draft)), client_(std::move(client)), demo_(demo), mostHeight_(mostHeight) {}
    platform::ui::Node body() override;

private:
    platform::ui::Binding<std::string> draft_;
    std::shared_ptr<PortalClient> client_;
    bool demo_;
    double mostHeight_;
    platform::ui::State<std::vector<ChatCommand>> commands_{this, builtIn()};
};

// ---- the sticker and GIF picker --------------------------------------------------------------------

class ChatStickerPicker : public platform::ui::View {
public:
    static constexpr std::string_view demoText = "演示模式不加载线上素材";
    static constexpr std::string_view unavailableText = "素材暂不可用，请关闭面板后重试";
    static constexpr std::string_view emptyText = "暂无素材";

    // `defaults`: where the catalogue copy and the recent picks are kept (the standard store when null).
    // `height`: the picker's height (0: 230 points, 150 when compact).
    ChatStickerPicker(std::shared_ptr<PortalClient> client, std::string category, bool demo, bool compact,
                      std::function<void(const std::string&)> onSelect, platform::UserDefaults* defaults = nullptr,
                      double height = 0)
        : client_(std::move(client)),
          category_(std::move(category)),
          demo_(demo),
          compact_(compact),
          onSelect_(std::move(onSelect)),
          defaults_(defaults),
          height_(height),
          stickerRecent_(this, "chat.media.recent.sticker", "", defaults),
          gifRecent_(this, "chat.media.recent.gif", "", defaults) {}
    platform::ui::Node body() override;

    static std::string catalogKey(const PortalClient& client);
    static std::string recentKey(const std::string& category);
    // Who picked the recent stickers and GIFs: the member's site uid.
    static constexpr const char* recentOwnerKey = "chat.media.recent.owner";
    // The recent picks are the device's one list: when another member than the one who made them
    // signs in they are forgotten, so the picker shows nothing of what the previous member sent.
    static void memberSignedIn(platform::UserDefaults& defaults, std::int64_t uid);
    // The recent ids of `recentText` that name an item of `category` in `items`, in stored order.
    static std::vector<ChatRemoteSticker> recentItems(const std::vector<ChatRemoteSticker>& items,
                                                      const std::string& recentText, const std::string& category);
    // The usable items of a catalogue reply; none when "items" is not an array of items.
    static std::optional<std::vector<ChatRemoteSticker>> itemsOf(const platform::JSON& reply);

private:
    platform::ui::Node grid(const std::vector<ChatRemoteSticker>& items);

    std::shared_ptr<PortalClient> client_;
    std::string category_;
    bool demo_;
    bool compact_;
    std::function<void(const std::string&)> onSelect_;
    platform::UserDefaults* defaults_;
    double height_;
    platform::ui::State<std::vector<ChatRemoteSticker>> items_{this, {}};
    platform::ui::State<std::string> error_{this, ""};
    platform::ui::State<double> width_{this, 300};
    platform::ui::AppStorage<std::string> stickerRecent_;
    platform::ui::AppStorage<std::string> gifRecent_;
};

// ---- the composer ----------------------------------------------------------------------------------

class PortalChatComposer : public platform::ui::View {
public:
    struct Inputs {
        platform::ui::Binding<std::string> draft;
        bool busy = false;
        std::optional<PortalChatMessage> replyTarget;
        bool compact = false;
        std::function<void()> onSend;
        std::function<void()> onCancelReply;
        std::shared_ptr<PortalClient> client;
        bool demo = false;
        std::function<platform::Task<bool>(ChatOutgoingMedia)> onSendMedia;
        int dismissInputRequest = 0;
        platform::UserDefaults* defaults = nullptr;  // the picker's store (the standard one when null)
        // The most height of the panel's emoji, stickers or GIFs under its segments (0: their own,
        // four rows of emoji and a picker of 150 points when compact): a host whose chat is lower
        // than the whole panel (the floating window at its first size) holds them to its room, and
        // they scroll there.
        double panelContentHeight = 0;
    };
    struct PanelKind {
        std::string tag;
        std::string label;
    };

    static const std::vector<std::string>& emojis();
    static const std::vector<PanelKind>& panelKinds();

    explicit PortalChatComposer(Inputs inputs) : inputs_(std::move(inputs)) {}
    platform::ui::Node body() override;

    // What the composer's controls do. A value the controls hold (never the view, which a render
    // may replace): the inputs of the render, the view's state and its media state.
    struct Actions {
        Inputs inputs;
        platform::ui::Binding<bool> pickerVisible;
        platform::ui::Binding<bool> lotteryPresented;
        platform::ui::Binding<bool> loadingPhoto;
        std::shared_ptr<ChatMediaComposerState> media;
        // The draft a pick (an emoji, a sticker, a GIF) left (see `spentPanel_`).
        platform::ui::Binding<std::optional<std::string>> spentPanel;

        bool isWorking() const;
        bool canSend() const;
        void sendIfAllowed() const;
        void submit() const;
        void insertEmoji(const std::string& emoji) const;
        void sendPickedMedia(const std::string& marker) const;
        void pasteImage(const std::string& bytes) const;
        void confirmImage() const;
        void retryMedia(const ChatOutgoingMedia& item) const;
        void loadPhoto(const std::string& bytes) const;
        void cancelMedia() const;
    };

private:
    using Shared = std::shared_ptr<const Actions>;
    platform::ui::Node mediaPanel(const Shared& actions);
    platform::ui::Node spentPanel(const Shared& actions);
    // The session model the composer is shown under, none where a screen shows it without one.
    std::shared_ptr<AppModel> sessionModel() const;
    platform::ui::Node panelContent(const Shared& actions, const std::string& kind);
    platform::ui::Node imagePreview(const Shared& actions);
    platform::ui::Node mediaErrorBar(const Shared& actions);
    platform::ui::Node inputRow(const Shared& actions);

    Inputs inputs_;
    platform::ui::State<bool> lotteryPresented_{this, false};
    platform::ui::State<bool> pickerVisible_{this, false};
    // A pick (an emoji, a sticker or a GIF) closes the panel; the room it took stays, empty and
    // taking presses, for a double click's interval on the app's clock, and goes sooner with the
    // member's next press there, an edit of the draft the pick left, or the panel opening or being
    // put away. A quick second press where the pick lay otherwise landed on what the timeline moved
    // into its place (a game's sign-up button, a message's picture).
    platform::ui::State<std::optional<std::string>> spentPanel_{this, std::nullopt};
    platform::ui::State<std::string> category_{this, "emoji"};
    platform::ui::State<bool> loadingPhoto_{this, false};
    platform::ui::StateObject<ChatMediaComposerState> media_{this,
                                                             [] { return std::make_shared<ChatMediaComposerState>(); }};
};

}  // namespace varnu
