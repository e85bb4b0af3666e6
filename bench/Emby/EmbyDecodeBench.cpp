// Decoding a 20,000-item library answer into Emby records (the JSON parse and the item reader:
// image addresses, main media source, streams, HDR/4K, cast, versions) against parsing the same
// bytes with nlohmann alone. The answer is made here, with the fields an Emby server sends for a
// film with one media source, three streams and four people.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace {

using nlohmann::json;

// Sizes the answer, is the count EmbyRecordsDecode checks its result against, and is reported as
// the "items" counter, so the three must change together.
constexpr int itemCount = 20000;

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. Each benchmark calls it before its timed loop, which keeps the cost of making the text
// out of the figures.
const std::string& libraryAnswer() {
    static const std::string text = [] {
        json items = json::array();
        for (int i = 0; i < itemCount; ++i) {
            // Starting at 100000 keeps the number six digits long, so every id is unique and of
            // equal length: item 0 ends in 100000, the last in 119999.
            const std::string id = "a1b2c3d4e5f6" + std::to_string(100000 + i);
            const std::string path = "/media/films/Film." + std::to_string(i) + ".2019.2160p.UHD.BluRay.REMUX.HDR.HEVC-GRP.mkv";
            json people = json::array();
            // Person ids repeat across films, as a cast does in a real library: i % 500 + p gives
            // only 503 different ids, and films 0 and 500 both list p0 to p3. The fourth person is
            // the director.
            for (int p = 0; p < 4; ++p)
                people.push_back(json{{"Name", "Person " + std::to_string(p)}, {"Id", "p" + std::to_string(i % 500 + p)}, {"Role", "Role"},
                                      {"Type", p == 3 ? "Director" : "Actor"}, {"PrimaryImageTag", "ptag" + std::to_string(p)}});
            // This array is put into the item twice, once at its top level and once inside its
            // media source, so a reader of the whole text meets six stream objects per film.
            json streams = json::array({
                json{{"Index", 0}, {"Type", "Video"}, {"Codec", "hevc"}, {"Width", 3840}, {"Height", 2160}, {"VideoRange", "HDR"},
                     {"VideoRangeType", "DOVIWithHDR10"}, {"ColorTransfer", "smpte2084"}, {"ColorSpace", "bt2020nc"}, {"BitDepth", 10},
                     {"AverageFrameRate", 23.976023}, {"RealFrameRate", 23.976023}, {"Profile", "Main 10"}, {"DisplayTitle", "4K HEVC"},
                     {"IsDefault", true}},
                json{{"Index", 1}, {"Type", "Audio"}, {"Codec", "truehd"}, {"Channels", 8}, {"ChannelLayout", "7.1"}, {"Language", "eng"},
                     {"DisplayTitle", "TrueHD 7.1 Atmos"}, {"Profile", "Dolby TrueHD + Dolby Atmos"}, {"IsDefault", true}},
                json{{"Index", 2}, {"Type", "Subtitle"}, {"Codec", "subrip"}, {"Language", "chi"}, {"Title", "简体中文"}, {"IsExternal", false}},
            });
            // The flags vary by index so that both values occur: film 21 is favourite and played,
            // film 7 only favourite, film 3 only played. The run time needs the LL value's 64
            // bits, as it is far beyond a 32-bit integer.
            items.push_back(json{
                {"Id", id},
                {"Name", "Film number " + std::to_string(i)},
                {"ServerId", "0123456789abcdef"},
                {"Type", "Movie"},
                {"ProductionYear", 1990 + i % 30},
                {"Overview", "A harbour town waits for the storm that the old keeper has seen coming for forty years, and nobody believes him."},
                {"RunTimeTicks", 72000000000LL},
                {"VideoType", "VideoFile"},
                {"Container", "mkv"},
                {"SortName", "film number " + std::to_string(i)},
                {"PremiereDate", "2019-05-01T00:00:00.0000000Z"},
                {"DateCreated", "2023-02-01T10:00:00.0000000Z"},
                {"Path", path},
                {"ProviderIds", json{{"Tmdb", std::to_string(1000 + i)}, {"Imdb", "tt" + std::to_string(2000000 + i)}}},
                {"People", people},
                {"UserData", json{{"IsFavorite", i % 7 == 0}, {"Played", i % 3 == 0}, {"PlaybackPositionTicks", 0}, {"PlayCount", 0}}},
                {"ImageTags", json{{"Primary", "primary" + std::to_string(i)}, {"Thumb", "thumb" + std::to_string(i)}}},
                {"BackdropImageTags", json::array({"backdrop" + std::to_string(i)})},
                {"MediaStreams", streams},
                {"MediaSources", json::array({json{{"Id", "ms" + id}, {"Path", path}, {"Container", "mkv"}, {"Name", "2160p"},
                                                   {"Bitrate", 58000000}, {"VideoType", "VideoFile"}, {"MediaStreams", streams}}})},
            });
        }
        // Only the compact text outlives the lambda; the JSON tree it was written from is freed
        // here and takes no memory during the runs.
        return json{{"Items", items}, {"TotalRecordCount", itemCount}}.dump();
    }();
    return text;
}

// The baseline for EmbyRecordsDecode: it builds nlohmann's complete tree and, since the tree is
// local to the loop body, its destruction is timed as well.
void NlohmannParseOnly(benchmark::State& state) {
    const std::string& text = libraryAnswer();
    for (auto _ : state) {
        json parsed = json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    // The library expects the total over the whole run, so the size is multiplied by the
    // iterations, which are known once the loop has ended. The cast keeps the product signed.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["items"] = itemCount;
}
BENCHMARK(NlohmannParseOnly)->Unit(benchmark::kMillisecond);

// The answer's bytes to records, as the client reads item answers: each item read while the
// body is parsed.
void EmbyRecordsDecode(benchmark::State& state) {
    const std::string& text = libraryAnswer();
    // The text is copied into the client's byte type before the loop, so the copy is not counted
    // as decoding.
    const platform::Data bytes(text.begin(), text.end());
    varnu::EmbyClient client;
    // The host lies under .invalid, a top-level name reserved never to resolve, so the session
    // cannot lead to a real server.
    const varnu::EmbySession session{"https://media.varnu.invalid/emby", "0123456789abcdef0123456789abcdef", "user", "name", "device"};
    for (auto _ : state) {
        std::vector<varnu::EmbyMediaItem> items = client.mediaItems(bytes, session);
        // A decoder that dropped items would look fast; this marks such a run as an error instead.
        // The check is one size comparison, which does not weigh on a figure in milliseconds.
        if (items.size() != static_cast<std::size_t>(itemCount)) state.SkipWithError("not every item was read");
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["items"] = itemCount;
}
BENCHMARK(EmbyRecordsDecode)->Unit(benchmark::kMillisecond);

// The item reader alone, on an answer parsed once.
void EmbyItemReaderOnly(benchmark::State& state) {
    // Parsed outside the loop, so the difference from EmbyRecordsDecode is the work on the bytes.
    // The tree must outlive the loop, which walks its items by reference.
    const auto parsed = platform::parseJSON(libraryAnswer());
    varnu::EmbyClient client;
    const varnu::EmbySession session{"https://media.varnu.invalid/emby", "0123456789abcdef0123456789abcdef", "user", "name", "device"};
    for (auto _ : state) {
        std::vector<varnu::EmbyMediaItem> items;
        // Reserving avoids moving records as the vector grows. The one allocation it makes is
        // still timed in every iteration.
        items.reserve(itemCount);
        for (const auto& object : (*parsed)["Items"]) items.push_back(client.mediaItem(object, session));
        benchmark::DoNotOptimize(items);
    }
    // No byte rate is set here, unlike in the other two, because the loop never reads the text.
    state.counters["items"] = itemCount;
}
BENCHMARK(EmbyItemReaderOnly)->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be global to be the
// program's entry. It also reads the library's flags, such as --benchmark_filter.
BENCHMARK_MAIN();
