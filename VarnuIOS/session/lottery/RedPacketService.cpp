/*
 * Sends red-packet requests to the portal, turns a typed command into a creation, and judges which
 * failed calls are final. The service methods differ only in path, verb and body; they share one
 * coroutine that resolves the address, awaits the client and decodes the reply. Errors are not
 * caught on the way, so the awaiting caller can hand the exception to the refusal check and decide
 * whether to keep its request key.
 */
#include "VarnuIOS/session/lottery/RedPacketService.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/lottery/LotteryModel.h"

namespace varnu {

using platform::JSON;
using platform::Task;
using platform::URL;

namespace {

// Parameters are taken by value so that the coroutine frame owns them, client included, while the
// request is suspended; references could dangle once the caller's temporary strings are gone.
Task<RedPacketResponse> redPacketCall(std::shared_ptr<PortalClient> client, std::string path, std::string method,
                                      std::optional<JSON> body) {
    auto url = URL::parse(path, client->baseURL());
    if (!url) throw PortalError::invalidResponse();
    JSON reply = co_await client->request(*url, std::move(method), std::move(body));
    co_return decodeRedPacketResponse(reply);
}

// One Unicode scalar of UTF-8 text at `i` (advanced past it); U+FFFD for a broken sequence.
char32_t nextScalar(std::string_view text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text counts as one byte, which keeps the loop below
    // from reading past the end.
    if (i + length > text.size()) length = 1;
    // The mask strips the length bits of the lead byte: E3 80 80 has length 3, 0xE3 & 0x0F gives
    // 3, and two shifts by 6 give U+3000, the ideographic space.
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    return length == 1 && byte >= 0x80 ? U'\uFFFD' : c;
}

}  // namespace

Task<RedPacketResponse> RedPacketService::fetchPackets() const {
    return redPacketCall(client, "/api/portal/red-packets", "GET", std::nullopt);
}

Task<RedPacketResponse> RedPacketService::fetchPacket(std::int64_t id) const {
    return redPacketCall(client, "/api/portal/red-packets?id=" + std::to_string(id), "GET", std::nullopt);
}

Task<RedPacketResponse> RedPacketService::claim(std::int64_t id, std::string requestKey) const {
    return redPacketCall(client, "/api/portal/red-packets/claim", "POST", JSON{{"id", id}, {"requestKey", requestKey}});
}

Task<RedPacketResponse> RedPacketService::create(RedPacketCommand command) const {
    return redPacketCall(client, "/api/portal/red-packets/create", "POST", command.encoded());
}

RedPacketCommand parseRedPacketCommand(std::string_view text) {
    // Up to three pieces, then the rest after the white space that ended the third.
    std::vector<std::string> pieces;
    std::optional<std::string> rest;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        const std::size_t at = i;
        const bool blank = platform::isWhitespaceOrNewline(nextScalar(text, i));
        if (!blank) {
            if (start == std::string_view::npos) start = at;
            continue;
        }
        if (start != std::string_view::npos) {
            pieces.emplace_back(text.substr(start, at - start));
            start = std::string_view::npos;
            if (pieces.size() == 3) {
                // Only one blank has been consumed here, so "/red 10 5  hi" with two spaces before
                // "hi" keeps the title " hi".
                if (i < text.size()) rest = std::string(text.substr(i));
                break;
            }
        }
    }
    // Text that ends inside a piece leaves it open: in "/red 10 5" the "5" is added here, not in
    // the loop.
    if (pieces.size() < 3 && start != std::string_view::npos) pieces.emplace_back(text.substr(start));
    // A fourth piece exists only when something but white space follows.
    if (rest && platform::splitAtWhitespace(*rest).empty()) rest.reset();
    if (pieces.size() < 3 || platform::lowercased(pieces[0]) != "/red")
        throw ZeroRerid::message(std::string(redPacketUsage));
    auto amount = platform::parseStrictDecimalInt64(pieces[1]);
    auto count = platform::parseStrictDecimalInt64(pieces[2]);
    if (!amount || *amount <= 0 || !count || *count <= 0) throw ZeroRerid::message(std::string(redPacketUsage));
    // Each parse asks for another request key, so a retry has to reuse the returned command
    // instead of parsing the text again.
    return RedPacketCommand{std::string(text), *amount, *count, rest.value_or(std::string()), lotteryRequestKey()};
}

bool isDefinitiveRedPacketRefusal(const std::exception_ptr& error) {
    // Rethrowing is the way to inspect the stored exception's type. The pointer must not be null;
    // claim() calls this only after its catch block has filled it.
    try {
        std::rethrow_exception(error);
    } catch (const PortalError& e) {
        if (!e.isServer()) return false;
        const int s = e.statusCode();
        if (s >= 200 && s <= 299) return !e.code().empty() && e.code() != "processing";
        return s == 400 || s == 403 || s == 404 || s == 429;
    } catch (...) {
        return false;
    }
}

}  // namespace varnu
