// The Emby model's versions: the remembered version applied to a playback source, and the labels
// of items, of the version playing and of a source's versions through the persistent label memo.
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"

namespace varnu {

namespace {

// Returns a reference to one of its arguments or to the shared empty list, so both arguments must
// outlive the result; a temporary vector passed as `streams` would leave it dangling.
const std::vector<EmbyPlaybackStream>& firstNonEmpty(const std::vector<EmbyPlaybackStream>& streams,
                                                     const EmbyMediaItem& item) {
    // Static, because the reference returned for an item without streams has to stay valid after
    // the call.
    static const std::vector<EmbyPlaybackStream> none;
    if (!streams.empty()) return streams;
    return item.versionStreams ? *item.versionStreams : none;
}

}  // namespace

EmbyPlaybackSource EmbyModel::applyRememberedVersion(const EmbyPlaybackSource& source,
                                                     const EmbyMediaItem& item) const {
    return applyingRememberedVersion(source, item, *session, *defaults_);
}

// Dereferences the session unchecked: every caller must first return its own unsaved label when
// there is no session.
std::string EmbyModel::memoLabel(const EmbyMediaItem& subject, std::string_view ownerID, std::string_view versionID,
                                 const std::vector<EmbyPlaybackStream>& streams, std::string_view path,
                                 std::string_view name, std::string_view container, std::string_view filePath,
                                 std::string_view fileContainer, bool containerItem) const {
    EmbyVersionLabelCache memo{defaults_};
    return memo.label({subject, ownerID, versionID, **session, streams, path, name, container, filePath, fileContainer,
                       containerItem});
}

std::string EmbyModel::versionLabel(const EmbyMediaItem& item) const {
    const EmbyMediaItem* subject = &item;
    const bool containerItem = item.isContainerType();
    if (containerItem) {
        // A container is labelled through the first loaded episode of its own that has streams.
        // Episodes of other series can sit in the same seasons, hence the `seriesID` test; with no
        // match the subject stays the container itself.
        for (const auto& season : *detailSeasons) {
            for (const auto& episode : season.episodes) {
                if (episode.seriesID == item.id && episode.versionStreams && !episode.versionStreams->empty()) {
                    subject = &episode;
                    break;
                }
            }
            // The inner `break` leaves only the episode loop; the moved pointer is what ends the
            // season loop.
            if (subject != &item) break;
        }
    }
    if (!*session) return EmbyVersionLabelCache::versionLabel(*subject);
    static const std::vector<EmbyPlaybackStream> none;
    const auto& streams = subject->versionStreams ? *subject->versionStreams : none;
    // The owner stays `item.id` even when an episode supplied the streams and path, so the label
    // is asked for on behalf of the container. The version ID is empty because no particular
    // version is meant.
    return memoLabel(*subject, item.id, "", streams, "", "", "", subject->path, subject->container, containerItem);
}

std::string EmbyModel::versionLabel(const EmbyMediaItem& item, const EmbyPlaybackSource& source) const {
    const EmbyPlaybackVariant* current = nullptr;
    for (const auto& variant : source.variants) {
        // Both fields must match, since variants may share a media source ID and differ in
        // playback method.
        if (variant.mediaSourceID == source.mediaSourceID && variant.method == source.method) {
            current = &variant;
            break;
        }
    }
    const std::string sourcePath = current ? current->sourcePath : std::string();
    if (!*session) return EmbyVersionLabelCache::versionLabel(item, source.streams, sourcePath);
    // With no matching variant the name is empty and the container and file path come from the
    // item; a matching variant with an empty path still gives its own name and container.
    return memoLabel(item, item.id, source.mediaSourceID, firstNonEmpty(source.streams, item), sourcePath,
                     current ? current->name : std::string(), current ? current->container : item.container,
                     sourcePath.empty() ? item.path : sourcePath, item.container, false);
}

std::vector<EmbyPlaybackVariant> EmbyModel::playbackVariants(const EmbyPlaybackSource& source,
                                                             const EmbyMediaItem& item) const {
    (void)versionLabel(item);  // keeps the item's own memo entry current
    std::vector<EmbyPlaybackVariant> variants = source.labeledVariants(item);
    if (!*session) return variants;
    for (auto& variant : variants) {
        // The name from `labeledVariants` is an input here and is then overwritten by the result;
        // without a session it is returned as it stands.
        variant.name = memoLabel(item, item.id, variant.mediaSourceID, firstNonEmpty(variant.streams, item),
                                 variant.sourcePath, variant.name, variant.container,
                                 variant.sourcePath.empty() ? item.path : variant.sourcePath, item.container, false);
    }
    return variants;
}

}  // namespace varnu
