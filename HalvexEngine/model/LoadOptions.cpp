/*
 * Decides whether two LoadOptions are equal by walking a table that pairs a field's name with a
 * comparison of that field. A macro builds the entries from the member names, and operator== runs
 * them in table order until one reports a difference. A member without an entry takes no part in
 * equality.
 */
#include "HalvexEngine/model/LoadOptions.h"

namespace halvex {

// For isLive this yields the name "isLive" and a lambda returning a.isLive == b.isLive. The
// stringised name is a literal, so the string_view in the entry stays valid for the whole run.
#define HALVEX_LOAD_OPTION_FIELD(member) \
    LoadOptions::Field { #member, [](const LoadOptions& a, const LoadOptions& b) { return a.member == b.member; } }

const std::array<LoadOptions::Field, 43>& LoadOptions::fieldTable() {
    // Built once, on the first call. A new member needs an entry here and a larger size in both
    // declaration and definition. Too many entries fail to compile, but too few leave trailing
    // entries with an empty std::function, which throws std::bad_function_call when an equality
    // check reaches it.
    static const std::array<Field, 43> table{
        HALVEX_LOAD_OPTION_FIELD(omitCriteriaColorExtensions),
        HALVEX_LOAD_OPTION_FIELD(suppressDisplayCriteria),
        HALVEX_LOAD_OPTION_FIELD(httpHeaders),
        HALVEX_LOAD_OPTION_FIELD(keepDvh1TagWithoutDV),
        HALVEX_LOAD_OPTION_FIELD(forceDolbyVisionOnNonDVDisplay),
        HALVEX_LOAD_OPTION_FIELD(dolbyVisionHandling),
        HALVEX_LOAD_OPTION_FIELD(matchContentEnabled),
        HALVEX_LOAD_OPTION_FIELD(panelIsInHDRMode),
        HALVEX_LOAD_OPTION_FIELD(attemptsHDRMasterOnUnprovenPanel),
        HALVEX_LOAD_OPTION_FIELD(panelPresentsDolbyVision),
        HALVEX_LOAD_OPTION_FIELD(audioBridgeMode),
        HALVEX_LOAD_OPTION_FIELD(isLive),
        HALVEX_LOAD_OPTION_FIELD(audioOnly),
        HALVEX_LOAD_OPTION_FIELD(dvrWindowSeconds),
        HALVEX_LOAD_OPTION_FIELD(liveBlockingReload),
        HALVEX_LOAD_OPTION_FIELD(liveJoinProfile),
        HALVEX_LOAD_OPTION_FIELD(liveJoinStartsImmediately),
        HALVEX_LOAD_OPTION_FIELD(clampsLiveResumeToWindow),
        HALVEX_LOAD_OPTION_FIELD(nativeRemoteHLS),
        HALVEX_LOAD_OPTION_FIELD(nativeRemoteHLSIngestFallback),
        HALVEX_LOAD_OPTION_FIELD(preserveASSMarkup),
        HALVEX_LOAD_OPTION_FIELD(prepareNativeSubtitles),
        HALVEX_LOAD_OPTION_FIELD(eagerNativeSubtitleReaders),
        HALVEX_LOAD_OPTION_FIELD(confirmAtmos),
        HALVEX_LOAD_OPTION_FIELD(nativeSubtitlePreferredLanguages),
        HALVEX_LOAD_OPTION_FIELD(sequentialOrigin),
        HALVEX_LOAD_OPTION_FIELD(maxConcurrentSourceRequests),
        HALVEX_LOAD_OPTION_FIELD(heldSourceConnection),
        HALVEX_LOAD_OPTION_FIELD(declaredDurationSeconds),
        HALVEX_LOAD_OPTION_FIELD(probesize),
        HALVEX_LOAD_OPTION_FIELD(maxAnalyzeDuration),
        HALVEX_LOAD_OPTION_FIELD(preferredAudioLanguages),
        HALVEX_LOAD_OPTION_FIELD(preferredSubtitleLanguages),
        HALVEX_LOAD_OPTION_FIELD(externalSubtitles),
        HALVEX_LOAD_OPTION_FIELD(forwardBufferSegments),
        HALVEX_LOAD_OPTION_FIELD(autoplay),
        HALVEX_LOAD_OPTION_FIELD(audioDelaySeconds),
        HALVEX_LOAD_OPTION_FIELD(teletextPage),
        HALVEX_LOAD_OPTION_FIELD(deinterlaceMode),
        HALVEX_LOAD_OPTION_FIELD(deinterlaceFieldRate),
        HALVEX_LOAD_OPTION_FIELD(preferredDecodePath),
        HALVEX_LOAD_OPTION_FIELD(isLiveRejoin),
        HALVEX_LOAD_OPTION_FIELD(subtitleSessionCarryover),
    };
    return table;
}

#undef HALVEX_LOAD_OPTION_FIELD

bool LoadOptions::operator==(const LoadOptions& other) const {
    for (const auto& field : fieldTable()) {
        // The member's own == decides, so liveBlockingReload absent differs from false, and a NaN
        // in audioDelaySeconds makes a value unequal even to itself.
        if (!field.equal(*this, other)) return false;
    }
    return true;
}

}  // namespace halvex
