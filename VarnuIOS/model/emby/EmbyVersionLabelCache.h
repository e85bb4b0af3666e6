#pragma once
// EmbyVersionLabelCache: the short label of a version ("REMUX 4K TrueHD7.1 Atmos HDR DV 23.976fps")
// built from its release name (path and name) and the stream facts the server reports, and the
// persistent memo of those labels in the key-value defaults ("varnu.emby.labels.v1." + digest),
// which keeps a label once computed from real stream facts when later calls only know the file.
//
// The label functions are pure; label(...) reads and writes `defaults` (the standard defaults
// when null) and is called by the main-thread Emby model.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

struct EmbyMediaItem;
struct EmbySession;

struct EmbyVersionLabelCache {
    static constexpr const char* keyPrefix = "varnu.emby.labels.v1.";
    static constexpr std::int64_t currentFormatRevision = 3;

    platform::UserDefaults* defaults = nullptr;

    struct Entry {
        std::string fingerprint;
        std::string fileIdentity;
        std::string label;
        bool hasStreams = false;
        std::optional<std::int64_t> formatRevision;
        bool operator==(const Entry&) const = default;
    };

    // The label of one version of `item` (never empty; "版本信息待获取" without any fact). A known
    // catalog label wins: the resource version whose path equals `path`, or the item's catalog
    // label when `path` is empty. An absent or empty stream list falls back to the item's streams.
    static std::string versionLabel(const EmbyMediaItem& item, const std::optional<std::vector<EmbyPlaybackStream>>& streams = std::nullopt,
                                    std::string_view path = {}, std::string_view name = {}, std::string_view container = {});

    // "varnu.emby.labels.v1." + digest of [normalised server URL, user id, item id, version id].
    static std::string key(std::string_view itemID, std::string_view versionID, const EmbySession& session);
    // Lower-case hex SHA-256 of the list's compact JSON array (the platform encoder's form).
    static std::string digest(const std::vector<std::string>& texts);

    // One call of the memo: `subject` feeds the label and its fingerprint, the entry belongs to
    // `owningItemID` and `versionID` of `session`, the file identity is [`filePath`,
    // `fileContainer`], and `containerItem` lets a stored stream-based label stand for an item of
    // a container type whatever its file.
    struct MemoRequest {
        const EmbyMediaItem& subject;
        std::string_view owningItemID;
        std::string_view versionID;
        const EmbySession& session;
        const std::vector<EmbyPlaybackStream>& streams;
        std::string_view path;
        std::string_view name;
        std::string_view container;
        std::string_view filePath;
        std::string_view fileContainer;
        bool containerItem = false;
    };
    // The label through the memo: computed every time; the stored label when its fingerprint
    // matches, or, for a call without streams or catalog labels, when a revision-3 label made with
    // streams was stored for the same file (or a container item); else the computed one, stored.
    std::string label(const MemoRequest& request) const;
    // The memo for one version of `item` itself: the file is `path` (else the item's path) in the
    // item's container.
    std::string label(const EmbyMediaItem& item, std::string_view versionID, const EmbySession& session,
                      const std::vector<EmbyPlaybackStream>& streams, std::string_view path = {},
                      std::string_view name = {}, std::string_view container = {}) const;

    // Component parsers (exposed for their tests).
    static std::string sourceLabel(const EmbyMediaItem& item, std::string_view text, std::string_view container, std::string_view path);
    static std::string audioLabel(const EmbyPlaybackStream* stream, std::string_view text, const std::vector<std::string>& audioCodecs);
    static std::string dynamicRangeLabel(const EmbyPlaybackStream* stream, std::string_view text, bool itemHasHDR);
    static std::string frameRateLabel(double rate);
    static std::string channelLabel(std::int64_t count);
};

}  // namespace varnu
