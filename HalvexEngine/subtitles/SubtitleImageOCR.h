#pragma once
// Recognises the text of bitmap subtitle pictures (PGS, DVB, VobSub) so the system player can
// present them as WebVTT: the facade's OCR worker and sidecar fill hand batches of image cues to
// `recognizeCues`, which puts text cues with the same ids, times and placements into the
// rendition's native cue store. Recognition uses tesseract with the languages installed on the
// system; exactly one recognition runs at a time in the whole process (`Executor`), each on a
// short-lived thread of its own, callers served in arrival order.
//
// Static functions; `recognizeCues` and `Executor::run` are tasks and may run on any executor.
// The process-wide recognizer state (the accurate-failed and degraded-logged flags, the loaded
// recognition engines) lives behind one lock and is never reset.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "Platform/Concurrency/AsyncMutex.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Media/CGImage.h"

namespace halvex {

class NativeSubtitleCueStore;

class SubtitleImageOCR {
public:
    enum class Level { accurate, fast };

    // One recognised line: its best text and the vertical centre of its box as a fraction of the
    // picture's height, larger values higher in the picture.
    struct Observation {
        std::string text;
        double verticalCenter = 0;
        bool operator==(const Observation&) const = default;
    };

    // Image and optional language code in, recognised text (lines joined by line feeds) or none out.
    using Recognizer =
        std::function<std::optional<std::string>(const platform::CGImage&, const std::optional<std::string>&)>;

    // Recognises the image cues of the batch in order (text and rich-text cues pass unchanged;
    // an image without text is dropped) and appends the whole output to the store in one locked
    // section. A cancelled task stops the walk; what was finished is still stored. Setting the
    // store's `finished` flag is the caller's business.
    static platform::Task<void> recognizeCues(std::vector<SubtitleCue> cues, std::optional<std::string> language,
                                              std::shared_ptr<NativeSubtitleCueStore> store, Recognizer recognizer);

    // The text of one picture: prepared on black, recognised at the accurate level (the fast level
    // for the rest of the process once an accurate recognition failed), lines ordered top to bottom.
    static std::optional<std::string> recognizeText(const platform::CGImage& image,
                                                    const std::optional<std::string>& language);

    // The language code to recognise in for a track's language hint: the two-letter member of its
    // equivalence group ("ger" -> "de"), else ICU's two-letter code for it, else the trimmed,
    // lower-cased hint; none for a missing or blank hint.
    static std::optional<std::string> visionLanguage(const std::optional<std::string>& hint);

    // The picture drawn at full size over opaque black, alpha dropped; none for an empty picture.
    static std::shared_ptr<const platform::CGImage> preparedImage(const platform::CGImage& image);

    // One recognition pass; none when the recognizer fails, which is reported through
    // reportDegraded as "Vision <accurate|fast> perform failed: <the failure's description>".
    // A language code selects the first supported recognition language whose identifier equals it
    // or begins with it and "-"; otherwise the default languages stay.
    static std::optional<std::vector<Observation>> recognize(const platform::CGImage& prepared, Level level,
                                                             const std::optional<std::string>& language);

    // Texts trimmed, blank ones dropped, ordered by vertical centre from the top (stable), joined
    // by line feeds; none when nothing is left.
    static std::optional<std::string> joinedLines(std::vector<Observation> observations);

    // Logs "[SubtitleOCR] degraded: <message>" once per process.
    static void reportDegraded(std::string_view message);

    // The recognition languages installed for a level, as identifiers ("en", "zh-Hans") in the
    // recognizer's order; empty when the recognizer cannot start.
    static std::vector<std::string> supportedRecognitionLanguages(Level level);

    // The recognition pass behind `recognize`, replaceable so that tests can make it fail.
    // It gives the observations, or the description of its failure.
    using BackendResult = std::variant<std::vector<Observation>, std::string>;
    using Backend = std::function<BackendResult(const platform::CGImage& prepared, Level,
                                                const std::optional<std::string>& language)>;
    static void setBackendForTesting(Backend backend);

    // The process-wide recognition slot: one recognition at a time, callers served in arrival
    // order, a cancelled waiter leaving the queue without disturbing the others.
    class Executor {
    public:
        static Executor& shared();
        Executor() = default;
        Executor(const Executor&) = delete;
        Executor& operator=(const Executor&) = delete;

        // Waits for the slot, runs `work` on a new thread named "com.halvexengine.subtitle.ocr"
        // (utility priority; a running recognition is not interrupted), releases the slot, and
        // gives the work's result; none when the caller was cancelled before the work started.
        platform::Task<std::optional<std::string>> run(std::function<std::optional<std::string>()> work);

        bool isBusy() const { return slot_.isLocked(); }
        std::size_t waitingCount() const { return slot_.waitingCount(); }

    private:
        platform::AsyncMutex slot_;
    };

    SubtitleImageOCR() = delete;
};

}  // namespace halvex
