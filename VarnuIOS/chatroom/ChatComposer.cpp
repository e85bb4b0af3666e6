#include <nlohmann/json.hpp>

#include <algorithm>
#include <typeindex>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/chatroom/ChatMediaImage.h"
#include "VarnuIOS/chatroom/PortalChatComposer.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/lottery/LotteryViews.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// A compact composer's commands box: two rows (34 points each with their insets) and the 4 between.
constexpr double compactCommandsHeight = 72;

platform::Executor& composerExecutor() {
    platform::Executor* executor = platform::Executor::current();
    return executor ? *executor : platform::mainExecutor();
}

std::vector<std::string> splitIDs(const std::string& text) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty()) ids.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids;
}

std::string joinIDs(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "" : ",") + id;
    return text;
}

}  // namespace

// ---- the text input --------------------------------------------------------------------------------

std::string ChatMessageInput::cut(const std::string& text) { return platform::prefixGraphemes(text, limit); }

Node ChatMessageInput::body() {
    auto text = text_;
    // The page holds a composition back until it ends, so every edit that reaches here is text.
    Binding<std::string> kept([text] { return text.get(); }, [text](std::string value) { text.set(cut(value)); });
    Node field = TextField(std::string(placeholder), kept, Axis::vertical);
    auto send = onSend_;
    auto paste = onPasteImage_;
    // As tall as its lines, from 34 points up to its most, whatever room it is offered; past the
    // most its text scrolls.
    field.frame(FrameLimits{.minHeight = 34, .maxHeight = compact_ ? 66.0 : 110.0})
        .fixedSize(false, true)
        .font(compact_ ? Font::system(14) : Font::system(16))
        .foregroundStyle(AppTheme::ink())
        .submitLabel("send")
        .onSubmit([send] {
            if (send) send();
        })
        .onPasteImage([paste](const std::string& bytes) {
            if (paste) paste(bytes);
        })
        // The host's request takes the keyboard away; the placeholder keeps 16 points when compact.
        .focusReleaseRequest(dismissInputRequest_)
        .placeholderFontSize(16)
        .accessibilityIdentifier("chat.input");
    return field;
}

// ---- slash commands --------------------------------------------------------------------------------

ChatCommand ChatCommand::decoded(const platform::JSON& object) {
    if (!object.is_object()) throw std::invalid_argument("command");
    auto command = object.find("command");
    auto description = object.find("description");
    if (command == object.end() || description == object.end() || !command->is_string() || !description->is_string())
        throw std::invalid_argument("command");
    return {command->get<std::string>(), description->get<std::string>()};
}

std::vector<ChatCommand> ChatCommandSuggestions::builtIn() {
    return {{"/lottery", "打开抽奖中心"}, {"/red", "金额 数量 标题 · 发送红包"}};
}

std::string ChatCommandSuggestions::typedPrefix(const std::string& draft) {
    return platform::lowercased(platform::trimmingWhitespaceAndNewlines(draft));
}

bool ChatCommandSuggestions::isShown(const std::string& draft) {
    const std::string typed = typedPrefix(draft);
    return typed.starts_with('/') && typed.find(' ') == std::string::npos;
}

std::vector<ChatCommand> ChatCommandSuggestions::matching(const std::vector<ChatCommand>& commands,
                                                          const std::string& draft) {
    const std::string typed = typedPrefix(draft);
    std::vector<ChatCommand> shown;
    for (const auto& command : commands)
        if (platform::lowercased(command.command).starts_with(typed)) shown.push_back(command);
    return shown;
}

std::string ChatCommandSuggestions::chosen(const ChatCommand& command) {
    return command.command == "/lottery" ? command.command : command.command + " ";
}

std::optional<std::vector<ChatCommand>> ChatCommandSuggestions::commandsOf(const platform::JSON& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto member = reply.find("commands");
    if (member == reply.end()) return std::vector<ChatCommand>{};
    if (!member->is_array()) return std::nullopt;
    std::vector<ChatCommand> commands;
    try {
        for (const auto& element : *member) commands.push_back(ChatCommand::decoded(element));
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    return commands;
}

Node ChatCommandSuggestions::body() {
    const std::string draft = draft_.get();
    const bool loadKey = typedPrefix(draft).starts_with('/');
    auto commandsBinding = commands_.binding();
    auto client = client_;
    const bool demo = demo_;
    auto load = [client, demo, commandsBinding]() -> Task<void> {
        if (demo || !client) co_return;
        auto url = client->baseURL().resolving("/api/portal/chat/commands");
        if (!url) co_return;
        std::optional<platform::JSON> reply;
        try {
            auto asking = client->request(*url, "GET", std::nullopt);
            reply = co_await std::move(asking);
        } catch (...) {
            co_return;  // silent: the list on show stays
        }
        // Applied even when a newer load replaced this one: both ask the same endpoint.
        if (auto commands = commandsOf(*reply)) commandsBinding.set(std::move(*commands));
    };
    Node box;
    if (isShown(draft)) {
        std::vector<Node> rows;
        auto draftBinding = draft_;
        for (const auto& command : matching(commands_.get(), draft)) {
            Node label = HStack(VerticalAlignment::center, 8,
                                {Text(command.command).bold().foregroundStyle(AppTheme::ink()),
                                 Text(command.description).font(Font::caption()).foregroundStyle(AppTheme::muted()),
                                 Spacer(0)});
            label.padding(7).contentShape(Shape::rectangle());
            Node row = Button(label, [draftBinding, command] { draftBinding.set(chosen(command)); });
            row.buttonStyle("plain")
                .accessibilityIdentifier("chat.command." + command.command.substr(1))
                .id(command.command);
            rows.push_back(row);
        }
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 4, std::move(rows)));
        // The scroll view takes the room it is offered up to its most height, rows or none: an
        // empty box shows its surface. Its host gives it that room whole: squeezed below it, the
        // list kept its height and lay over the input row, and a press on "发送" met the box.
        list.frame(FrameLimits{.maxWidth = infinity, .maxHeight = mostHeight_, .alignment = Alignment::topLeading()})
            .background(AppTheme::surface(), Shape::roundedRectangle(12, RoundedCornerStyle::continuous))
            .accessibilityIdentifier("chat.commands");
        box = list;
    } else {
        box = EmptyView();
    }
    box.task(loadKey, TaskPriority::userInitiated, load);
    return box;
}

// ---- the sticker and GIF picker --------------------------------------------------------------------

std::string ChatStickerPicker::catalogKey(const PortalClient& client) {
    return "chat.media.catalog." + client.baseURL().absoluteString();
}

std::string ChatStickerPicker::recentKey(const std::string& category) {
    return category == "sticker" ? "chat.media.recent.sticker" : "chat.media.recent.gif";
}

void ChatStickerPicker::memberSignedIn(platform::UserDefaults& defaults, std::int64_t uid) {
    if (uid < 1) return;
    const std::int64_t owner = defaults.integerForKey(recentOwnerKey);
    if (owner == uid) return;
    // A list from before owners were kept is taken to be the first member's to sign in.
    if (owner >= 1) {
        defaults.removeObject(recentKey("sticker"));
        defaults.removeObject(recentKey("gif"));
    }
    defaults.setInteger(recentOwnerKey, uid);
}

std::vector<ChatRemoteSticker> ChatStickerPicker::recentItems(const std::vector<ChatRemoteSticker>& items,
                                                              const std::string& recentText,
                                                              const std::string& category) {
    std::vector<ChatRemoteSticker> recent;
    for (const auto& id : splitIDs(recentText)) {
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const ChatRemoteSticker& item) { return item.id == id && item.type == category; });
        if (it != items.end()) recent.push_back(*it);
    }
    return recent;
}

std::optional<std::vector<ChatRemoteSticker>> ChatStickerPicker::itemsOf(const platform::JSON& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto member = reply.find("items");
    if (member == reply.end()) return std::vector<ChatRemoteSticker>{};
    if (!member->is_array()) return std::nullopt;
    std::vector<ChatRemoteSticker> kept;
    try {
        for (const auto& element : *member) {
            ChatRemoteSticker item = ChatRemoteSticker::decoded(element);
            if ((item.type == "sticker" || item.type == "gif") && item.messageText()) kept.push_back(std::move(item));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return kept;
}

Node ChatStickerPicker::grid(const std::vector<ChatRemoteSticker>& items) {
    std::vector<Node> cells;
    auto client = client_;
    auto onSelect = onSelect_;
    const std::string category = category_;
    for (const auto& item : items) {
        auto text = item.messageText();
        if (!text) {
            cells.push_back(Rectangle().fill(Color::clear()).frame(72, 54).id(item.id));
            continue;
        }
        Node picture = view<ChatMediaImage>(*text, client, 72, 54, false);
        picture.frame(FrameLimits{.maxWidth = infinity}).allowsHitTesting(false);
        const std::string id = item.id, marker = *text;
        auto recentText = category == "sticker" ? stickerRecent_.binding() : gifRecent_.binding();
        Node cell = Button(picture, [id, marker, recentText, onSelect] {
            // The recent list is stored (and the panel drawn again) before the composer hears of the pick.
            recentText.set(joinIDs(ChatRemoteSticker::recents(id, splitIDs(recentText.get()))));
            if (onSelect) onSelect(marker);
        });
        cell.buttonStyle("plain")
            .frame(std::nullopt, 54)
            .clipShape(Shape::rectangle())
            .contentShape(Shape::rectangle())
            // Named by its catalogue label, or by what a message of it reads as in the dock.
            .accessibilityLabel(!item.label.empty()  ? item.label
                                : item.type == "gif" ? "GIF 动画"
                                                     : "贴纸")
            .accessibilityIdentifier("chat.media." + id)
            .id(id);
        cells.push_back(cell);
    }
    GridItem column = GridItem::adaptive(72);
    column.spacing = 8;
    return LazyVGrid({column}, 4, std::move(cells));
}

Node ChatStickerPicker::body() {
    const auto& items = items_.get();
    const std::string recentText = category_ == "sticker" ? stickerRecent_.get() : gifRecent_.get();
    auto recent = recentItems(items, recentText, category_);
    std::vector<Node> parts;
    if (!recent.empty()) {
        recent.resize(ChatRemoteSticker::recentCount(recent.size(), width_.get()));
        parts.push_back(Text("最近发送")
                            .font(Font::caption())
                            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}));
        parts.push_back(grid(recent).id("recent"));
        parts.push_back(Rectangle().stroke(AppTheme::line(), 1).frame(std::nullopt, 1));
    }
    std::vector<ChatRemoteSticker> ofKind;
    for (const auto& item : items)
        if (item.type == category_) ofKind.push_back(item);
    parts.push_back(grid(ofKind).id("all"));
    // A catalogue on show that holds none of this kind (stickers and no GIFs) has no item for this
    // panel, as an empty one has none for either: it says so, where the panel stood blank.
    const bool noneOfKind = error_.get().empty() && !items.empty() && ofKind.empty();
    const std::string said = noneOfKind ? std::string(emptyText) : error_.get();
    if (!said.empty()) parts.push_back(Text(said).font(Font::caption()).foregroundStyle(AppTheme::muted()));
    Node content = VStack(HorizontalAlignment::center, 8, std::move(parts));
    content.padding(6);
    auto width = width_.binding();
    Node panel = ScrollView(content, Axis::vertical, false);
    // The width the panel itself is laid out in, as the page measures it: in the floating panel or
    // a narrow column it is far less than the window's, and the recent grid's rows are counted in
    // the columns that fit there.
    panel.frame(std::nullopt, height_ > 0 ? height_
                              : compact_  ? 150
                                          : 230)
        .onScrollGeometryChange([width](const ScrollGeometry& geometry) {
            if (geometry.containerWidth > 0 && geometry.containerWidth - 12 != width.get())
                width.set(geometry.containerWidth - 12);
        })
        .accessibilityIdentifier("chat.stickerPicker");

    auto client = client_;
    const bool demo = demo_;
    auto itemsBinding = items_.binding();
    auto errorBinding = error_.binding();
    const std::string key = client ? catalogKey(*client) : std::string();
    platform::UserDefaults* store = defaults_ ? defaults_ : &platform::UserDefaults::standard();
    panel.task(key, TaskPriority::userInitiated,
               [client, demo, key, itemsBinding, errorBinding, store]() -> Task<void> {
                   if (demo) {
                       errorBinding.set(std::string(demoText));
                       co_return;
                   }
                   platform::UserDefaults& defaults = *store;
                   if (auto stored = defaults.dataForKey(key)) {
                       try {
                           auto list = platform::JSON::parse(platform::stringFromData(*stored));
                           std::vector<ChatRemoteSticker> copy;
                           for (const auto& element : list) copy.push_back(ChatRemoteSticker::decoded(element));
                           if (list.is_array()) itemsBinding.set(std::move(copy));
                       } catch (const std::exception&) {
                           // An unreadable copy is skipped; the next load overwrites it.
                       }
                   }
                   std::optional<std::vector<ChatRemoteSticker>> loaded;
                   if (client) {
                       if (auto url = client->baseURL().resolving("/api/portal/chat/media/catalog")) {
                           try {
                               auto asking = client->request(*url, "GET", std::nullopt);
                               platform::JSON reply = co_await std::move(asking);
                               loaded = itemsOf(reply);
                           } catch (...) {
                               loaded.reset();
                           }
                       }
                   }
                   if (platform::isCancelled()) co_return;
                   if (!loaded) {
                       if (itemsBinding.get().empty()) errorBinding.set(std::string(unavailableText));
                       co_return;
                   }
                   platform::JSON stored = platform::JSON::array();
                   for (const auto& item : *loaded) stored.push_back(item.encoded());
                   defaults.setData(key, platform::dataFromString(stored.dump()));
                   errorBinding.set(loaded->empty() ? std::string(emptyText) : std::string());
                   itemsBinding.set(std::move(*loaded));
               });
    return panel;
}

// ---- the composer ----------------------------------------------------------------------------------

const std::vector<std::string>& PortalChatComposer::emojis() {
    static const std::vector<std::string> palette{"😀", "😂", "😍", "😎", "🤔", "😭", "😡", "😱", "🙌", "👍",    "👏", "❤️",
                                                  "🎉", "🔥", "👀", "🎮", "🐎",    "🃏", "💰", "✨", "🙏", "🤝", "💪", "✅"};
    return palette;
}

const std::vector<PortalChatComposer::PanelKind>& PortalChatComposer::panelKinds() {
    static const std::vector<PanelKind> kinds{{"emoji", "表情"}, {"sticker", "贴纸"}, {"gif", "GIF 动画"}};
    return kinds;
}

bool PortalChatComposer::Actions::isWorking() const {
    return inputs.busy || media->submitting.get() || media->preparing.get() || loadingPhoto.get();
}

bool PortalChatComposer::Actions::canSend() const {
    return !platform::trimmingWhitespaceAndNewlines(inputs.draft.get()).empty() && !isWorking();
}

void PortalChatComposer::Actions::sendIfAllowed() const {
    if (canSend()) submit();
}

void PortalChatComposer::Actions::submit() const {
    if (platform::lowercased(platform::trimmingWhitespaceAndNewlines(inputs.draft.get())) == "/lottery") {
        inputs.draft.set(std::string());
        pickerVisible.set(false);
        lotteryPresented.set(true);
        return;
    }
    if (inputs.onSend) inputs.onSend();
}

void PortalChatComposer::Actions::insertEmoji(const std::string& emoji) const {
    inputs.draft.set(ChatMessageInput::cut(inputs.draft.get() + emoji));
    pickerVisible.set(false);
    spentPanel.set(inputs.draft.get());
}

void PortalChatComposer::Actions::sendPickedMedia(const std::string& marker) const {
    pickerVisible.set(false);
    // The picker's room stays as an emoji pick's does: a quick second click on the sticker reached
    // what the timeline moved into its place.
    spentPanel.set(inputs.draft.get());
    if (!inputs.onSendMedia) return;
    auto state = media;
    platform::spawn(composerExecutor(),
                    [state, marker, reply = inputs.replyTarget, send = inputs.onSendMedia]() -> Task<void> {
                        auto sending = state->sendMarker(marker, reply, send);
                        co_await std::move(sending);
                    });
}

void PortalChatComposer::Actions::pasteImage(const std::string& bytes) const {
    if (!inputs.client || inputs.busy || media->submitting.get() || media->preparing.get() || loadingPhoto.get())
        return;
    auto state = media;
    platform::spawn(composerExecutor(),
                    [state, data = platform::dataFromString(bytes), reply = inputs.replyTarget]() -> Task<void> {
                        auto preparing = state->preparePasted(data, reply);
                        co_await std::move(preparing);
                    });
}

void PortalChatComposer::Actions::confirmImage() const {
    if (!inputs.client || !inputs.onSendMedia) return;
    auto state = media;
    platform::spawn(composerExecutor(),
                    [state, client = inputs.client, demo = inputs.demo, send = inputs.onSendMedia]() -> Task<void> {
                        auto sending = state->sendImage(client, demo, send);
                        co_await std::move(sending);
                    });
}

void PortalChatComposer::Actions::retryMedia(const ChatOutgoingMedia& item) const {
    if (!inputs.onSendMedia) return;
    auto state = media;
    platform::spawn(composerExecutor(), [state, item, send = inputs.onSendMedia]() -> Task<void> {
        auto sending = state->sendMarker(item.text, item.reply, send);
        co_await std::move(sending);
    });
}

void PortalChatComposer::Actions::loadPhoto(const std::string& bytes) const {
    if (loadingPhoto.get()) return;
    auto loading = loadingPhoto;
    loading.set(true);
    auto state = media;
    // The browser hands the chosen file's bytes whole: the read has already happened. No bytes is a
    // file chosen all the same (an empty one, or one larger than the window takes): preparing them
    // fails and says why, where dropping them left the member's choice without an answer.
    platform::spawn(composerExecutor(),
                    [state, loading, data = platform::dataFromString(bytes),
                     reply = inputs.replyTarget]() -> Task<void> {
                        auto preparing = state->prepare(data, reply);
                        co_await std::move(preparing);
                        loading.set(false);
                    });
}

void PortalChatComposer::Actions::cancelMedia() const { media->cancel(); }

namespace {

// The emoji grid in the room its host gives the panel: held lower than its four rows, it scrolls
// there (the floating window's chat at its first size is lower than the whole panel).
Node heldEmojiGrid(Node grid, double mostHeight, bool compact) {
    const double rows = 4 * (compact ? 26.0 : 30.0) + 3 * 5;  // four rows of cells, three gaps
    if (mostHeight <= 0 || mostHeight >= rows) return grid;
    // At that height exactly, as the sticker picker is: a frame it may shrink in gives it up first
    // in a low chat, and its rows lay over the input row.
    Node held = ScrollView(grid, Axis::vertical, true);
    held.frame(std::nullopt, mostHeight).frame(FrameLimits{.maxWidth = infinity});
    return held;
}

}  // namespace

Node PortalChatComposer::panelContent(const Shared& actions, const std::string& kind) {
    const bool compact = inputs_.compact;
    if (kind == "emoji") {
        std::vector<Node> cells;
        for (const auto& emoji : emojis()) {
            Node label = Text(emoji).font(Font::system(compact ? 17 : 20));
            label.frame(FrameLimits{.maxWidth = infinity, .minHeight = compact ? 26.0 : 30.0});
            Node cell = Button(label, [actions, emoji] { actions->insertEmoji(emoji); });
            cell.buttonStyle("plain").accessibilityLabel(emoji).id(emoji);
            cells.push_back(cell);
        }
        std::vector<GridItem> columns(6, GridItem::flexible(10));
        for (auto& column : columns) column.spacing = 5;
        return heldEmojiGrid(LazyVGrid(std::move(columns), 5, std::move(cells)), inputs_.panelContentHeight, compact)
            .accessibilityIdentifier("chat.emojiGrid");
    }
    if (inputs_.client && inputs_.onSendMedia) {
        Node picker = view<ChatStickerPicker>(
            inputs_.client, kind, inputs_.demo, compact,
            [actions](const std::string& marker) { actions->sendPickedMedia(marker); }, inputs_.defaults,
            inputs_.panelContentHeight);
        picker.disabled(actions->isWorking() || media_->preview.get() != nullptr);
        return picker;
    }
    return EmptyView();
}

Node PortalChatComposer::mediaPanel(const Shared& actions) {
    std::vector<Node> options;
    for (const auto& kind : panelKinds()) options.push_back(Text(kind.label).tag(kind.tag));
    Node segments = Picker("媒体类型", category_.binding(), std::move(options));
    segments.pickerStyle("segmented").accessibilityIdentifier("chat.mediaKind");
    return VStack(HorizontalAlignment::center, 6, {segments, panelContent(actions, category_.get())})
        .accessibilityIdentifier("chat.mediaPanel");
}

// The panel's room after a pick: the panel drawn again as a shape only (its segments and its
// emoji cells or its picker's height, no control, identifier or label of it: the panel is gone),
// unseen, so the room is its height; under a clear layer that takes the next press and gives the
// room back.
namespace {
// How long a pick's room outlasts it: a double click's interval, within which its second click
// (the one the kept room takes) comes.
constexpr std::chrono::milliseconds spentPanelHold(500);
}  // namespace

std::shared_ptr<AppModel> PortalChatComposer::sessionModel() const {
    const auto& objects = environment().objects;
    auto it = objects.find(std::type_index(typeid(AppModel)));
    return it == objects.end() ? nullptr : std::static_pointer_cast<AppModel>(it->second);
}

Node PortalChatComposer::spentPanel(const Shared& actions) {
    const bool compact = inputs_.compact;
    // The kind the pick was made in: the panel's kind stays while it is closed.
    const std::string kind = category_.get();
    std::vector<Node> options;
    for (const auto& option : panelKinds()) options.push_back(Text(option.label).tag(option.tag));
    Node segments = Picker("媒体类型", Binding<std::string>::constant(kind), std::move(options));
    segments.pickerStyle("segmented");
    Node content;
    if (kind == "emoji") {
        std::vector<Node> cells;
        for (const auto& emoji : emojis()) {
            Node label = Text(emoji).font(Font::system(compact ? 17 : 20));
            label.frame(FrameLimits{.maxWidth = infinity, .minHeight = compact ? 26.0 : 30.0});
            cells.push_back(label);
        }
        std::vector<GridItem> columns(6, GridItem::flexible(10));
        for (auto& column : columns) column.spacing = 5;
        content = heldEmojiGrid(LazyVGrid(std::move(columns), 5, std::move(cells)), inputs_.panelContentHeight,
                                compact);
    } else {
        // The picker's height, as it stands at its kind.
        content = Rectangle();
        content.fill(Color::clear())
            .frame(std::nullopt, inputs_.panelContentHeight > 0 ? inputs_.panelContentHeight
                                 : compact                      ? 150
                                                                : 230)
            .frame(FrameLimits{.maxWidth = infinity});
    }
    Node panel = VStack(HorizontalAlignment::center, 6, {segments, content});
    panel.hidden().accessibilityHidden().allowsHitTesting(false);
    auto spent = actions->spentPanel;
    Node catcher = Rectangle();
    catcher.fill(Color::clear()).contentShape(Shape::rectangle()).onPointer([spent](const PointerEvent& event) {
        using Phase = PointerEvent::Phase;
        if (event.phase == Phase::up || event.phase == Phase::cancel || event.phase == Phase::tap ||
            event.phase == Phase::doubleTap)
            spent.set(std::nullopt);
    });
    // The layer over the unseen panel, not under its hiding (which would take its presses too).
    Node room = VStack(HorizontalAlignment::center, 0, {panel});
    room.overlay(catcher.accessibilityIdentifier("chat.spentPanel"));
    // Once a double click's second click could no longer come, the room goes back to the timeline
    // (in the floating window at its first size it took all of it) without waiting for a press.
    platform::Clock* clock = &platform::systemClock();
    if (auto app = sessionModel()) clock = &app->clock();
    room.task(spentPanel_.get().value_or(std::string()), TaskPriority::userInitiated, [clock, spent]() -> Task<void> {
        try {
            co_await platform::sleepFor(*clock, spentPanelHold);
        } catch (const platform::CancellationError&) {
            co_return;
        }
        if (!platform::isCancelled()) spent.set(std::nullopt);
    });
    return room;
}

Node PortalChatComposer::imagePreview(const Shared& actions) {
    const bool submitting = media_->submitting.get();
    const bool working = actions->isWorking();
    Node cancel = Button("取消", [actions] { actions->cancelMedia(); });
    cancel.font(Font::caption().bold())
        .buttonStyle("bordered")
        .disabled(working)
        .accessibilityIdentifier("chat.cancelImage");
    Node confirm = Button(submitting ? "发送中…" : "确认发送", [actions] { actions->confirmImage(); });
    confirm.font(Font::caption().bold())
        .buttonStyle("bordered")
        .disabled(working)
        .accessibilityIdentifier("chat.confirmImage");
    Node picture = Image(media_->preview.get());
    picture.resizable().scaledTo(ContentMode::fit).frame(80, 60).clipShape(Shape::rectangle());
    Node row = HStack(VerticalAlignment::center, 10,
                      {picture,
                       VStack(HorizontalAlignment::leading, 6,
                              {Text("发送这张图片？").font(Font::caption().bold()), HStack({cancel, confirm})})});
    row.padding(8)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(AppTheme::surface(), Shape::roundedRectangle(12, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("chat.imagePreview");
    return row;
}

Node PortalChatComposer::mediaErrorBar(const Shared& actions) {
    std::vector<Node> parts{
        Text(media_->error.get()).font(Font::caption()).foregroundStyle(AppTheme::gold()).lineLimit(2)};
    if (const auto& retry = media_->retry.get()) {
        const bool working = actions->isWorking();
        ChatOutgoingMedia item = *retry;
        parts.push_back(Button("重试", [actions, item] { actions->retryMedia(item); })
                            .disabled(working)
                            .accessibilityIdentifier("chat.retryMedia"));
        parts.push_back(Button("取消", [actions] { actions->cancelMedia(); })
                            .disabled(working)
                            .accessibilityIdentifier("chat.cancelMedia"));
    }
    return HStack(std::move(parts)).accessibilityIdentifier("chat.mediaError");
}

Node PortalChatComposer::inputRow(const Shared& actions) {
    const bool compact = inputs_.compact;
    const bool open = pickerVisible_.get();
    auto visible = pickerVisible_.binding();
    std::vector<Node> parts;
    Node emojiLabel = Image(open ? "face.smiling.fill" : "face.smiling");
    emojiLabel.font(Font::headline()).foregroundStyle(AppTheme::accent()).frame(compact ? 28 : 34, 40);
    auto spent = spentPanel_.binding();
    Node emoji = Button(emojiLabel, [visible, spent] {
        spent.set(std::nullopt);
        visible.set(!visible.get());
    });
    emoji.buttonStyle("plain").accessibilityLabel("表情").accessibilityIdentifier("chat.emoji");
    parts.push_back(emoji);
    if (inputs_.client && inputs_.onSendMedia) {
        Node label = Image("photo");
        label.foregroundStyle(AppTheme::accent()).frame(28, 40);
        Node photo = FileImporter(label, {"image/png", "image/jpeg", "image/gif", "image/webp"},
                                  [actions](const std::string& bytes) { actions->loadPhoto(bytes); });
        photo.disabled(actions->isWorking() || media_->preview.get() != nullptr || media_->retry.get().has_value())
            .accessibilityLabel("选择要发送的图片")
            .accessibilityIdentifier("chat.photo");
        parts.push_back(photo);
    }
    Node input = view<ChatMessageInput>(
        inputs_.draft, compact, [actions] { actions->sendIfAllowed(); },
        [actions](const std::string& bytes) { actions->pasteImage(bytes); }, inputs_.dismissInputRequest);
    const double radius = compact ? 12 : 16;
    input.padding(EdgeInsets{0, compact ? 7.0 : 10.0, 0, compact ? 7.0 : 10.0})
        .background(AppTheme::surface(), Shape::roundedRectangle(radius, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(radius, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
    parts.push_back(input);

    const bool sendable = actions->canSend();
    Node sendLabel = actions->isWorking() ? ProgressView().tint(AppTheme::onAccent())
                                          : Text("发送").font(compact ? Font::caption().bold() : Font::headline());
    sendLabel.padding(EdgeInsets{0, compact ? 10.0 : 16.0, 0, compact ? 10.0 : 16.0})
        .frame(FrameLimits{.minHeight = compact ? 34.0 : 44.0})
        .foregroundStyle(sendable ? AppTheme::onAccent() : AppTheme::muted())
        .background(sendable ? AppTheme::accent() : AppTheme::line(), Shape::capsule(RoundedCornerStyle::continuous));
    Node send = Button(sendLabel, [actions] { actions->sendIfAllowed(); });
    send.buttonStyle("plain").disabled(!sendable).accessibilityLabel("发送").accessibilityIdentifier("chat.send");
    parts.push_back(send);
    return HStack(VerticalAlignment::center, compact ? 6 : 10, std::move(parts));
}

Node PortalChatComposer::body() {
    auto media = media_.get();
    observe(media->preview);
    observe(media->preparing);
    observe(media->submitting);
    observe(media->error);
    observe(media->retry);
    const Inputs& in = inputs_;
    auto actions = std::make_shared<const Actions>(Actions{inputs_, pickerVisible_.binding(),
                                                           lotteryPresented_.binding(), loadingPhoto_.binding(), media,
                                                           spentPanel_.binding()});
    std::vector<Node> parts;
    const std::optional<std::string>& spent = spentPanel_.get();
    if (pickerVisible_.get()) {
        parts.push_back(mediaPanel(actions).id("mediaPanel"));
    } else if (spent && *spent == in.draft.get()) {
        parts.push_back(spentPanel(actions).id("spentPanel"));
    }
    if (in.client)
        parts.push_back(
            view<ChatCommandSuggestions>(in.draft, in.client, in.demo, in.compact ? compactCommandsHeight : 130.0)
                .id("commands"));
    if (in.replyTarget) {
        auto cancel = in.onCancelReply;
        Node close = Button(Image("xmark.circle.fill").foregroundStyle(AppTheme::muted()), [cancel] {
            if (cancel) cancel();
        });
        close.buttonStyle("plain").accessibilityLabel("取消回复").accessibilityIdentifier("chat.cancelReply");
        // Whom the member answers is a short label: it keeps its line and the quoted text gives way
        // (a long message squeezed the name to its first character).
        Node bar = HStack(VerticalAlignment::center, 6,
                          {Text("回复 @" + in.replyTarget->nickname)
                               .font(Font::caption().bold())
                               .foregroundStyle(AppTheme::accent())
                               .lineLimit(1)
                               .fixedSize(true, false),
                           view<ChatReplyContent>(in.replyTarget->text, in.client), Spacer(2), close});
        bar.accessibilityIdentifier("chat.replyBar").id("replyBar");
        parts.push_back(bar);
    }
    if (media->preview.get()) parts.push_back(imagePreview(actions).id("imagePreview"));
    if (!media->error.get().empty()) parts.push_back(mediaErrorBar(actions).id("mediaError"));
    // An identity of its own: the field stays the same element (focus, composition) whatever comes
    // or goes above it.
    parts.push_back(inputRow(actions).id("inputRow"));

    Node composer = VStack(HorizontalAlignment::center, in.compact ? 5 : 8, std::move(parts));
    auto visible = pickerVisible_.binding();
    auto lottery = lotteryPresented_.binding();
    // The lottery centre needs the session model; a composer shown without one opens nothing.
    std::shared_ptr<AppModel> app = sessionModel();
    composer.padding(EdgeInsets{in.compact ? 2.0 : 10.0, in.compact ? 0.0 : 20.0, 2, in.compact ? 0.0 : 20.0})
        .onChange(in.dismissInputRequest,
                  [visible, spentRoom = spentPanel_.binding()] {
                      visible.set(false);
                      spentRoom.set(std::nullopt);
                  })
        .sheet(lottery,
               [app]() -> Node {
                   if (!app) return EmptyView();
                   Node centre = view<LotteryCenter>();
                   centre.environmentObject(app).presentationDetents({"large"});
                   return centre;
               })
        // Not held at its own height as a whole: that would hold the suggestions box at its rows'
        // height, and an empty one at none. The text input holds its own; the timeline above fills
        // the room and gives way first, so the composer keeps its height beside a long one.
        .background(AppTheme::surface().opacity(0.96))
        .accessibilityIdentifier("chat.composer");
    return composer;
}

}  // namespace varnu
