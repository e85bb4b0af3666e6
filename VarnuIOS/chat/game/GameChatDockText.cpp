/*
 * Pure text and size rules for the game chat dock. A preview line is built by filtering the
 * messages, keeping the newest ones and shortening each to its media label or to a single line of
 * text.
 */
#include "VarnuIOS/chat/game/GameChatDockInputs.h"

#include "VarnuIOS/model/chat/ChatMediaReference.h"

namespace varnu {

GameChatDockFrame gameChatDockFrame(bool collapsed, bool compactHeight) {
    GameChatDockFrame frame{collapsed ? 152.0 : 284.0, std::nullopt};
    if (compactHeight) frame.besideWidth = 300;
    return frame;
}

std::string gameChatDockTitle(PortalGameKind kind, std::int64_t roundID, const std::optional<std::string>& gameTitle) {
    // A title that is present but empty still replaces the kind's name. Title "德州扑克" with round 12
    // gives "德州扑克 · 牌桌 #12"; with round 0 it gives "德州扑克 · 游戏频道".
    const std::string game = gameTitle ? *gameTitle : std::string(title(kind));
    return game + " · " + (roundID >= 1 ? "牌桌 #" + std::to_string(roundID) : std::string("游戏频道"));
}

std::optional<std::string> chatMediaKindText(const std::string& text) {
    const auto reference = ChatMediaReference::parse(text);
    if (!reference) return std::nullopt;
    if (reference->isUploadedImage()) return "[图片]";
    // The rfind from position 0 matches only a prefix; whatever passes neither test falls through
    // to the GIF label.
    if (reference->id && reference->id->rfind("bqb-", 0) == 0) return "[贴纸]";
    return "[GIF 动画]";
}

std::string gameChatPreviewText(const PortalChatMessage& message) {
    if (auto kind = chatMediaKindText(message.text)) return *kind;
    std::string text = message.text;
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

std::vector<std::pair<std::int64_t, std::string>> gameChatPreviewLines(const std::vector<PortalChatMessage>& messages,
                                                                        bool showsGameNotices) {
    const std::vector<PortalChatMessage> shown = filterGameNotices(messages, showsGameNotices);
    std::vector<std::pair<std::int64_t, std::string>> lines;
    // Filtering comes first, so hidden notices use up none of the three lines. Five messages start
    // at index 2, two start at 0; the size test keeps the unsigned subtraction from wrapping.
    const std::size_t first = shown.size() > 3 ? shown.size() - 3 : 0;
    for (std::size_t i = first; i < shown.size(); ++i)
        lines.emplace_back(shown[i].id, shown[i].nickname + "：" + gameChatPreviewText(shown[i]));
    return lines;
}

}  // namespace varnu
