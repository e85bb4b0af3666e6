/*
 * Decides for each pair of neighbouring messages whether the second continues the first, and turns
 * the answers into the name and avatar flags of the rows.
 */
#include "VarnuIOS/model/chat/ChatMessageGrouping.h"

namespace varnu {

bool ChatMessageGrouping::continues(const PortalChatMessage& a, const PortalChatMessage& b) {
    if (!a.senderKey || a.senderKey->empty() || !b.senderKey) return false;
    if (*a.senderKey != *b.senderKey) return false;
    if (a.isSelf != b.isSelf) return false;
    if (a.kind != "text" || b.kind != "text") return false;
    if (a.createdAtMilliseconds < 1) return false;
    // The earlier time is at least 1 by now and the later one no smaller, so the subtraction
    // cannot overflow.
    if (b.createdAtMilliseconds < a.createdAtMilliseconds) return false;
    return b.createdAtMilliseconds - a.createdAtMilliseconds <= runWindowMilliseconds;
}

std::vector<ChatMessageGrouping::Row> ChatMessageGrouping::rows(const std::vector<PortalChatMessage>& messages) {
    std::vector<Row> rows;
    rows.reserve(messages.size());
    const std::size_t n = messages.size();
    for (std::size_t i = 0; i < n; ++i) {
        Row row;
        row.message = messages[i];
        row.showName = !(i > 0 && continues(messages[i - 1], messages[i]));
        // The same test as the next row's showName, so a row followed by another shows its avatar
        // exactly when that one shows its name.
        row.showAvatar = !(i + 1 < n && continues(messages[i], messages[i + 1]));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace varnu
