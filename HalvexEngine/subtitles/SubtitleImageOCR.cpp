#include "HalvexEngine/subtitles/SubtitleImageOCR.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/locid.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/subtitles/LanguageEquivalence.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/TextScanning.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Dispatch/NamedThread.h"
#include "Platform/Foundation/Text.h"

namespace halvex {

namespace {

// The process-wide recognizer state, behind one lock.
struct RecognizerState {
    std::mutex lock;
    bool accurateFailed = false;
    bool degradedLogged = false;
    SubtitleImageOCR::Backend backend;  // a test's replacement, when set
};

RecognizerState& recognizerState() {
    static RecognizerState* state = new RecognizerState();  // lives for the process
    return *state;
}

// Loaded tesseract engines by (level, language list), used by one recognition at a time.
struct EngineCache {
    std::mutex lock;
    std::map<std::pair<int, std::string>, std::unique_ptr<tesseract::TessBaseAPI>> engines;
    std::optional<std::vector<std::string>> installed;  // traineddata names
};

EngineCache& engineCache() {
    static EngineCache* cache = new EngineCache();
    return *cache;
}

// Loads (once) the engine for a level and languages; nullptr when tesseract cannot start.
tesseract::TessBaseAPI* engineFor(EngineCache& cache, SubtitleImageOCR::Level level, const std::string& languages) {
    auto key = std::make_pair(static_cast<int>(level), languages);
    auto found = cache.engines.find(key);
    if (found != cache.engines.end()) return found->second.get();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Both levels use the LSTM recognizer with its dictionaries (language correction); the fast
    // level reads the picture as one block instead of analysing its layout first.
    if (api->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
    api->SetVariable("debug_file", "/dev/null");
    api->SetPageSegMode(level == SubtitleImageOCR::Level::accurate ? tesseract::PSM_AUTO : tesseract::PSM_SINGLE_BLOCK);
    auto* raw = api.get();
    cache.engines.emplace(key, std::move(api));
    return raw;
}

const std::vector<std::string>& installedLanguages(EngineCache& cache) {
    if (!cache.installed) {
        std::vector<std::string> names;
        tesseract::TessBaseAPI api;
        if (api.Init(nullptr, nullptr, tesseract::OEM_LSTM_ONLY) == 0) api.GetAvailableLanguagesAsVector(&names);
        api.End();
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n == "osd" || n == "equ" || n.find("_vert") != std::string::npos; }),
                    names.end());
        cache.installed = names;
    }
    return *cache.installed;
}

// A traineddata name as a language identifier: "eng" -> "en", "chi_sim" -> "zh-Hans".
std::string identifierOf(const std::string& trainedName) {
    const std::size_t underscore = trainedName.find('_');
    const std::string base = trainedName.substr(0, underscore);
    const std::string suffix = underscore == std::string::npos ? "" : trainedName.substr(underscore + 1);
    const icu::Locale locale(base.c_str());
    std::string language = locale.isBogus() || !*locale.getLanguage() ? base : std::string(locale.getLanguage());
    if (base == "chi") language = "zh";
    if (suffix == "sim") return language + "-Hans";
    if (suffix == "tra") return language + "-Hant";
    if (!suffix.empty()) return language + "-" + suffix;
    return language;
}

std::string defaultLanguages(const std::vector<std::string>& installed) {
    if (std::find(installed.begin(), installed.end(), "eng") != installed.end()) return "eng";
    return installed.empty() ? "eng" : installed.front();
}

std::string_view levelName(SubtitleImageOCR::Level level) {
    return level == SubtitleImageOCR::Level::accurate ? "accurate" : "fast";
}

SubtitleImageOCR::BackendResult tesseractRecognize(
    const platform::CGImage& prepared, SubtitleImageOCR::Level level, const std::optional<std::string>& language) {
    // One recognition runs at a time on its own thread: tesseract's OpenMP workers would only
    // contend with the player's threads (and stall badly on a loaded machine). Its network layers
    // ask for four threads by name, which only dynamic adjustment may lower: with it, libgomp
    // gives a parallel section no more threads than the load average leaves free.
    omp_set_num_threads(1);
    omp_set_dynamic(1);
    auto& cache = engineCache();
    std::lock_guard guard(cache.lock);
    const auto& installed = installedLanguages(cache);
    std::string languages = defaultLanguages(installed);
    if (language) {
        for (const auto& name : installed) {
            const std::string identifier = platform::lowercased(identifierOf(name));
            if (identifier == *language || identifier.rfind(*language + "-", 0) == 0) {
                languages = name;
                break;
            }
        }
    }
    tesseract::TessBaseAPI* api = engineFor(cache, level, languages);
    if (!api) {
        return "tesseract could not load \"" + languages + "\"";
    }
    // Tesseract reads dark text on a light ground: the picture on black is turned into inverted
    // luminance, one byte per pixel, at its own resolution.
    const std::size_t width = prepared.width(), height = prepared.height();
    std::vector<std::uint8_t> gray(width * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = prepared.pixels().data() + y * prepared.bytesPerRow();
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* px = row + x * 4;
            const unsigned luminance = (299u * px[0] + 587u * px[1] + 114u * px[2]) / 1000u;
            gray[y * width + x] = static_cast<std::uint8_t>(255 - luminance);
        }
    }
    api->SetImage(gray.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
    api->SetSourceResolution(72);
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        return std::string("tesseract recognition failed");
    }
    std::vector<SubtitleImageOCR::Observation> observations;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            const double centre = 1.0 - (static_cast<double>(top + bottom) / 2.0) / static_cast<double>(height);
            observations.push_back({text.get(), centre});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    return observations;
}

// A failing recognizer gives no text; it must not end the process or keep the slot.
std::optional<std::string> runGuarded(const std::function<std::optional<std::string>()>& work) {
    try {
        return work();
    } catch (...) {
        return std::nullopt;
    }
}

// Runs one piece of work on a new named thread at utility quality of service; the awaiting task
// continues on its executor with the result. The thread is joined on that executor once it has
// handed its result over and is ending.
platform::Task<std::optional<std::string>> runOnOwnThread(std::function<std::optional<std::string>()> work) {
    std::unique_ptr<platform::NamedThread> thread;
    auto start = [&](platform::CheckedContinuation<std::optional<std::string>> done) {
        auto body = [done, work](std::stop_token) { done.resume(runGuarded(work)); };
        try {
            thread = std::make_unique<platform::NamedThread>("com.halvexengine.subtitle.ocr",
                                                             platform::QualityOfService::utility, body);
        } catch (const std::system_error&) {
            // No thread to be had: recognise on the caller's thread rather than hold the slot forever.
            done.resume(runGuarded(work));
        }
    };
    auto working = platform::withCheckedContinuation<std::optional<std::string>>(start);  // a named local (g++ 12)
    std::optional<std::string> result = co_await working;
    co_return result;
}

}  // namespace

// --- Batch ------------------------------------------------------------------------------------

platform::Task<void> SubtitleImageOCR::recognizeCues(std::vector<SubtitleCue> cues, std::optional<std::string> language,
                                                     std::shared_ptr<NativeSubtitleCueStore> store,
                                                     Recognizer recognizer) {
    const std::optional<std::string> code = visionLanguage(language);
    std::vector<SubtitleCue> output;
    for (const auto& cue : cues) {
        if (platform::isCancelled()) break;
        const SubtitleImage* image = cue.body.asImage();
        if (!image) {
            output.push_back(cue);
            continue;
        }
        std::shared_ptr<const platform::CGImage> picture = image->cgImage;
        // Named locals rather than temporaries inside the co_await expression: g++ 12 mishandles
        // the destruction of such temporaries across a suspension.
        std::function<std::optional<std::string>()> work = [picture, code, recognizer]() -> std::optional<std::string> {
            if (!picture) return std::nullopt;
            return recognizer(*picture, code);
        };
        platform::Task<std::optional<std::string>> recognition = Executor::shared().run(std::move(work));
        std::optional<std::string> text = co_await recognition;
        if (text) output.push_back(SubtitleCue{cue.id, cue.startTime, cue.endTime, SubtitleCue::Body::text(*text), cue.placement});
    }
    if (!output.empty() && store) {
        std::lock_guard guard(store->lock);
        store->append(output);
    }
}

// --- One picture ------------------------------------------------------------------------------

std::optional<std::string> SubtitleImageOCR::recognizeText(const platform::CGImage& image,
                                                           const std::optional<std::string>& language) {
    auto prepared = preparedImage(image);
    if (!prepared) return std::nullopt;
    auto& state = recognizerState();
    bool accurateFailed;
    {
        std::lock_guard guard(state.lock);
        accurateFailed = state.accurateFailed;
    }
    std::optional<std::vector<Observation>> observations;
    if (!accurateFailed) observations = recognize(*prepared, Level::accurate, language);
    if (!observations) {
        {
            std::lock_guard guard(state.lock);
            state.accurateFailed = true;
        }
        observations = recognize(*prepared, Level::fast, language);
        if (!observations) return std::nullopt;
    }
    return joinedLines(std::move(*observations));
}

std::optional<std::string> SubtitleImageOCR::visionLanguage(const std::optional<std::string>& hint) {
    if (!hint) return std::nullopt;
    const std::string code = platform::lowercased(subtitles_detail::trimSpacesAndTabs(*hint));
    if (code.empty()) return std::nullopt;
    if (auto twoLetter = LanguageEquivalence::twoLetterCode(code)) return twoLetter;
    const icu::Locale locale(code.c_str());
    if (!locale.isBogus()) {
        const std::string language = locale.getLanguage();
        if (language.size() == 2) return language;
    }
    return code;
}

std::shared_ptr<const platform::CGImage> SubtitleImageOCR::preparedImage(const platform::CGImage& image) {
    if (image.width() < 1 || image.height() < 1) return nullptr;
    const std::size_t width = image.width(), height = image.height();
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* source = image.pixels().data() + y * image.bytesPerRow();
        std::uint8_t* target = pixels.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x) {
            // Premultiplied colour over opaque black is the colour itself.
            target[x * 4 + 0] = source[x * 4 + 0];
            target[x * 4 + 1] = source[x * 4 + 1];
            target[x * 4 + 2] = source[x * 4 + 2];
            target[x * 4 + 3] = 255;
        }
    }
    return platform::CGImage::make(width, height, width * 4, std::move(pixels));
}

std::optional<std::vector<SubtitleImageOCR::Observation>> SubtitleImageOCR::recognize(
    const platform::CGImage& prepared, Level level, const std::optional<std::string>& language) {
    Backend backend;
    {
        auto& state = recognizerState();
        std::lock_guard guard(state.lock);
        backend = state.backend;
    }
    BackendResult result = backend ? backend(prepared, level, language) : tesseractRecognize(prepared, level, language);
    if (auto* error = std::get_if<std::string>(&result)) {
        reportDegraded("Vision " + std::string(levelName(level)) + " perform failed: " + *error);
        return std::nullopt;
    }
    return std::get<std::vector<Observation>>(std::move(result));
}

std::optional<std::string> SubtitleImageOCR::joinedLines(std::vector<Observation> observations) {
    std::vector<Observation> kept;
    for (auto& observation : observations) {
        observation.text = subtitles_detail::trimWhitespace(observation.text);
        if (!observation.text.empty()) kept.push_back(std::move(observation));
    }
    if (kept.empty()) return std::nullopt;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Observation& a, const Observation& b) { return a.verticalCenter > b.verticalCenter; });
    std::string joined;
    for (const auto& observation : kept) {
        if (!joined.empty()) joined += '\n';
        joined += observation.text;
    }
    return joined;
}

void SubtitleImageOCR::reportDegraded(std::string_view message) {
    auto& state = recognizerState();
    {
        std::lock_guard guard(state.lock);
        if (state.degradedLogged) return;
        state.degradedLogged = true;
    }
    EngineLog::emit("[SubtitleOCR] degraded: " + std::string(message), EngineLog::Category::engine,
                    EngineLog::Level::info);
}

std::vector<std::string> SubtitleImageOCR::supportedRecognitionLanguages(Level) {
    auto& cache = engineCache();
    std::lock_guard guard(cache.lock);
    std::vector<std::string> identifiers;
    for (const auto& name : installedLanguages(cache)) identifiers.push_back(identifierOf(name));
    return identifiers;
}

void SubtitleImageOCR::setBackendForTesting(Backend backend) {
    auto& state = recognizerState();
    std::lock_guard guard(state.lock);
    state.backend = std::move(backend);
}

// --- Executor ---------------------------------------------------------------------------------

SubtitleImageOCR::Executor& SubtitleImageOCR::Executor::shared() {
    static Executor* executor = new Executor();  // lives for the process
    return *executor;
}

platform::Task<std::optional<std::string>> SubtitleImageOCR::Executor::run(
    std::function<std::optional<std::string>()> work) {
    platform::AsyncMutex::Guard held;
    try {
        auto locking = slot_.lock();
        held = co_await locking;
    } catch (const platform::CancellationError&) {
        co_return std::nullopt;
    }
    if (platform::isCancelled()) co_return std::nullopt;
    auto working = runOnOwnThread(std::move(work));
    std::optional<std::string> result = co_await working;
    co_return result;
}

}  // namespace halvex
