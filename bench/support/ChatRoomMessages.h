#pragma once
// The chat room the benches fill: message `id` of three members taking turns, a line of text
// each, one a minute or so apart.
#include <cstdint>
#include <string>

#include "VarnuIOS/model/chat/PortalChatMessage.h"

namespace varnu::bench {

inline PortalChatMessage roomMessage(std::int64_t id) {
    PortalChatMessage m;
    m.id = id;
    m.nickname = id % 3 == 0 ? "阿强" : id % 3 == 1 ? "小红" : "老王";
    m.senderKey = m.nickname;
    m.text = "第 " + std::to_string(id) + " 条消息：今晚谁来一局梭哈？";
    m.createdAtMilliseconds = 1'700'000'000'000 + id * 61'000;
    return m;
}

}  // namespace varnu::bench
