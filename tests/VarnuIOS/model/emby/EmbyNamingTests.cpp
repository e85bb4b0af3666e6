// Item naming and classification, episode identities, seasons numbered by year, and version
// labels with their memo.
#include <gtest/gtest.h>

#include <random>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"
#include "tests/support/core/ByteCorruption.h"

namespace varnu {
namespace {

// The id is joined first because the moves below leave name and path unspecified. An item without
// a path still gets the bar, so "Set" has the id "Set|", and group keys that fall back on the id
// show it.
EmbyMediaItem item(std::string type, std::string name, std::string path = {}) {
    EmbyMediaItem i;
    i.id = name + "|" + path;
    i.type = std::move(type);
    i.name = std::move(name);
    i.path = std::move(path);
    return i;
}

// The name "ep" carries no episode marker, so season and number can come from the fields alone.
// The id is "ep|" whatever the arguments are, so tests tell these items apart by series name or
// number.
EmbyMediaItem episode(std::string seriesName, std::int64_t season, std::int64_t number) {
    EmbyMediaItem i = item("Episode", "ep");
    i.seriesName = std::move(seriesName);
    i.parentIndexNumber = season;
    i.indexNumber = number;
    return i;
}

TEST(EmbyNamingTest, EpisodesAreRecognisedByTypeSeriesNumberOrName) {
    // The name holds no marker, so the type alone must decide, with the blank and the line break
    // around it ignored.
    EXPECT_TRUE(item(" Episode \n", "x").isEpisode());
    // A number on the item is enough even when its type says film.
    EmbyMediaItem numbered = item("Movie", "x");
    numbered.indexNumber = 2;
    EXPECT_TRUE(numbered.isEpisode());
    EXPECT_TRUE(item("Video", "Foo E05").isEpisode());
    // The year and the resolution are runs of digits without an episode mark, so they must not be
    // taken for a number.
    EXPECT_FALSE(item("Movie", "Some.Movie.2019.1080p").isEpisode());
    // A series id made of blanks counts as no id. Otherwise a film with a blank field would be
    // listed as an episode.
    EmbyMediaItem seriesChild = item("Movie", "x");
    seriesChild.seriesID = "  ";
    EXPECT_FALSE(seriesChild.isEpisode());
}

TEST(EmbyNamingTest, EpisodeNumbersAndKindLabels) {
    struct Case {
        std::string name, path;
        std::optional<std::int64_t> number;
    };
    // Zero is not an episode number, but it does not end the search either: "S01E00" alone gives
    // nothing, while "S01E00 第3集" goes on to 3. An empty name leaves the path to be read, marks
    // match in either case, and leading zeros fall away, so 004 is 4.
    for (const auto& c : std::vector<Case>{{"Show.S01E03.mkv", "", 3},
                                           {"剧名 第 12 集", "", 12},
                                           {"Show Ep.7", "", 7},
                                           {"S01E00", "/x/y.mkv", std::nullopt},
                                           {"S01E00 第3集", "", 3},
                                           {"", "/tv/Show/Show.s02e11.mkv", 11},
                                           {"Episode 004", "", 4}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(item("Video", c.name, c.path).parsedEpisodeNumber(), c.number);
    }
    // Known types get a Chinese label, and a type without one, such as Playlist, is shown as it
    // stands.
    EXPECT_EQ(item("BoxSet", "x").kindLabel(), "合集");
    EXPECT_EQ(item("collectionFolder", "x").kindLabel(), "文件夹");
    EXPECT_EQ(item("Playlist", "x").kindLabel(), "Playlist");
}

TEST(EmbyNamingTest, SeriesNamesAreReadFromFolders) {
    struct Case {
        std::string path;
        std::optional<std::string> series;
    };
    // The search climbs from the file and passes folders that name a season or carry an episode
    // marker, so "/x/Show.S01E01/E01.mkv" ends at "x". General folders such as Videos and media
    // give no name. "Season 1000" is kept as a title because it is not read as a season,
    // "Specials" is kept too, and a backslash separates folders like a slash.
    for (const auto& c : std::vector<Case>{{"/data/TV/Some Show/Season 1/Some.Show.S01E02.mkv", "Some Show"},
                                           {"Some Show/S01E02.mkv", "Some Show"},
                                           {"S2/E01.mkv", std::nullopt},
                                           {"E01.mkv", std::nullopt},
                                           {"/media/Videos/第12季/E01.mkv", std::nullopt},
                                           {"/x/Season 1000/E01.mkv", "Season 1000"},
                                           {"D:\\Shows\\Specials\\E01.mkv", "Specials"},
                                           {"/x/Show.S01E01/E01.mkv", "x"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(item("Video", "E01", c.path).inferredSeriesName(), c.series);
    }
}

TEST(EmbyNamingTest, DisplayTitlesOfEpisodes) {
    EXPECT_EQ(episode("Some Show", 1, 3).displayTitle(), "Some Show · 第1季第3集");
    // Season 0 is a real season and is printed. Treating zero as absent would give the shorter
    // form expected below for an item without a season.
    EXPECT_EQ(episode("Some Show", 0, 4).displayTitle(), "Some Show · 第0季第4集");
    EmbyMediaItem noSeason = item("Episode", "ep");
    noSeason.seriesName = "Some Show";
    noSeason.indexNumber = 3;
    EXPECT_EQ(noSeason.displayTitle(), "Some Show · 第 3 集");
    EXPECT_EQ(item("Episode", "Plain name").displayTitle(), "Plain name");
    EXPECT_EQ(item("Movie", "A Film").displayTitle(), "A Film");
    // With no series name and no number in the fields, both are read from the release name: the
    // title stops before the marker, and the season 2 found there is not shown.
    EXPECT_EQ(item("Video", "Show.S02E05.1080p").displayTitle(), "Show · 第 5 集");
}

TEST(EmbyNamingTest, PrimaryContainers) {
    // The first entry of a comma list is taken and lowercased. The path's extension serves when
    // the list is empty, and a path without an extension gives an empty text.
    EXPECT_EQ(primaryContainerName("MKV,WebM", ""), "mkv");
    EXPECT_EQ(primaryContainerName("", "/x/y/Movie.ISO"), "iso");
    EXPECT_EQ(primaryContainerName("", "/x/y/Movie"), "");
    // An empty first entry is skipped, but blanks are not trimmed, as the next case shows. A
    // caller comparing with "mp4" would not match " mp4".
    EXPECT_EQ(primaryContainerName(",ts", ""), "ts");
    EXPECT_EQ(primaryContainerName(" mp4", ""), " mp4");
}

TEST(EmbyClassifierTest, IdentitiesFromServerFactsOrReleaseNames) {
    struct Case {
        std::string name;
        EmbyMediaItem item;
        std::optional<EmbyEpisodeIdentity> identity;
    };
    EmbyMediaItem serverFacts = episode("Show", 2, 3);
    // The copy keeps the number 3 but loses its season, and its name says S05E06. The expected
    // identity is season 5, episode 6: the pair is taken whole from the name and never mixed into
    // season 5, episode 3.
    EmbyMediaItem withoutSeason = serverFacts;
    withoutSeason.parentIndexNumber.reset();
    withoutSeason.name = "Show.S05E06";
    // The path offers the title "Other" and the marker. The series name field must replace the
    // title while season and episode still come from the path.
    EmbyMediaItem named = item("Video", "x", "/x/Other.S01E02.mkv");
    named.seriesName = "Given Name";
    // A title ends at its marker, and a Latin tail after a Han title is cut, so
    // "剧名.English.Title.第2季第10集" is 剧名, season 2, episode 10. Season 0 is accepted and episode 0
    // is not. A name that is nothing but a marker has no title, so the file name supplies it. An
    // item of type Season gets no identity even with a full marker in its name.
    const std::vector<Case> cases{
        {"film", item("Movie", "Some.Movie.2019.1080p"), std::nullopt},
        {"video", item("Video", "Show.S01E02.2019.1080p.WEB-DL"), EmbyEpisodeIdentity{"Show", 1, 2}},
        {"latin tail after han", item("Movie", "剧名.English.Title.第2季第10集"), EmbyEpisodeIdentity{"剧名", 2, 10}},
        {"episode zero", item("Video", "Show.S01E00", "/x/Show.S01E00.mkv"), std::nullopt},
        {"season zero", item("Video", "Show.S00E01"), EmbyEpisodeIdentity{"Show", 0, 1}},
        {"server facts", serverFacts, EmbyEpisodeIdentity{"Show", 2, 3}},
        {"server facts without season", withoutSeason, EmbyEpisodeIdentity{"Show", 5, 6}},
        {"only a marker in the name", item("Video", "S01E02", "/x/Real Show S01E02.mkv"), EmbyEpisodeIdentity{"Real Show", 1, 2}},
        {"series name wins", named, EmbyEpisodeIdentity{"Given Name", 1, 2}},
        {"other type", item("Season", "Show.S01E02"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EmbyEpisodeClassifier::identity(c.item), c.identity);
    }
}

TEST(EmbyClassifierTest, ClassifiedFormsAndIds) {
    // The fields set here belong to one episode's file. They show which facts each classified form
    // keeps and which it drops.
    EmbyMediaItem file = item("Movie", "Show.S01E02.1080p", "/tv/Show.S01E02.1080p.mkv");
    file.overview = "text";
    file.runtimeTicks = 5;
    file.landscapeArtworkURLs = std::vector<std::string>{"x"};
    EmbyMediaItem series = EmbyEpisodeClassifier::classifiedItem(file, true);
    EXPECT_EQ(series.type, "Series");
    EXPECT_EQ(series.name, "Show");
    // The series form keeps the file's id, so it can still be matched to the item it came from.
    EXPECT_EQ(series.id, file.id);
    // The overview, the number and the artwork describe the single episode and would be wrong for
    // a whole series, so this form clears them.
    EXPECT_EQ(series.overview, "");
    EXPECT_EQ(series.indexNumber, 0);
    EXPECT_FALSE(series.landscapeArtworkURLs);
    EmbyMediaItem episodeForm = EmbyEpisodeClassifier::classifiedItem(file, false);
    EXPECT_EQ(episodeForm.type, "Episode");
    // The episode form is renamed from its number and takes season and number from the release
    // name, but keeps the overview because it still stands for the same file.
    EXPECT_EQ(episodeForm.name, "第 2 集");
    EXPECT_EQ(episodeForm.indexNumber, 2);
    EXPECT_EQ(episodeForm.parentIndexNumber, 1);
    EXPECT_EQ(episodeForm.overview, "text");
    // The series id begins with the id of the title and then adds a part for the release, so lines
    // of one title share a prefix yet remain distinct.
    EXPECT_TRUE(episodeForm.seriesID.starts_with(EmbyEpisodeClassifier::inferredSeriesID("Show") + "."));
    // Both parts have a fixed length, 24 characters for the title and 16 for the release after a
    // dot, so the id does not grow with the name: 15 + 24 + 1 + 16 = 56.
    EXPECT_EQ(episodeForm.seriesID.size(), std::string("varnu.inferred.").size() + 24 + 1 + 16);

    // An item without an identity comes back unchanged even when the series form is asked for, so
    // a caller can pass films through as well.
    EmbyMediaItem plain = item("Movie", "A Film");
    EXPECT_EQ(EmbyEpisodeClassifier::classifiedItem(plain, true), plain);

    // One release shares a line id; the same episodes in another quality get another.
    auto line = [](std::string path) { return EmbyEpisodeClassifier::classifiedSeriesID(item("Video", "x", path)); };
    EXPECT_EQ(line("/tv/Show.S01E01.1080p.mkv"), line("/tv/Show.S01E02.1080p.mkv"));
    EXPECT_NE(line("/tv/Show.S01E01.1080p.mkv"), line("/tv/Show.S01E01.2160p.mkv"));
    // Case, outer blanks and a season suffix are removed before the id is formed. Otherwise two
    // seasons of one show would become two series.
    EXPECT_EQ(EmbyEpisodeClassifier::inferredSeriesID(" show "), EmbyEpisodeClassifier::inferredSeriesID("SHOW Season 2"));
}

TEST(EmbyClassifierTest, SeasonNumbersAndTitleNormalisation) {
    // "S03E01" and "第 2 季" count. "xS04E01" does not, because a letter stands directly before the
    // S, and neither does "S5", which has no episode after it.
    EXPECT_EQ(EmbyEpisodeClassifier::seasonNumbers("Show.S03E01 / 第 2 季 / xS04E01 / S5"), (std::set<std::int64_t>{3, 2}));
    // Season suffixes are cut in several spellings, including a Chinese numeral. "Show.S02" loses
    // its mark here although a bare "S5" yields no season number above.
    EXPECT_EQ(EmbyMediaGroup::normalizedSeriesTitle("Show Season 2"), "Show");
    EXPECT_EQ(EmbyMediaGroup::normalizedSeriesTitle("剧名 第二季"), "剧名");
    EXPECT_EQ(EmbyMediaGroup::normalizedSeriesTitle("剧名 English Title"), "剧名");
    EXPECT_EQ(EmbyMediaGroup::normalizedSeriesTitle("Show.S02"), "Show");
    // Letters and digits of any script stay, with their case and accents, while blanks and
    // punctuation go.
    EXPECT_EQ(EmbyEpisodeClassifier::alphanumericKey("Ça va, 第2季!"), "Çava第2季");
}

TEST(EmbyClassifierTest, TheIdentityCacheStaysBounded) {
    // The names differ in their last number, so ten more identities are asked for than the cache
    // may hold.
    for (std::size_t i = 0; i < EmbyEpisodeClassifier::cacheLimit + 10; ++i) {
        EmbyEpisodeClassifier::identity(item("Video", "Bound.S01E01." + std::to_string(i)));
        // The bound is checked after each call, not just at the end, so passing the limit for a
        // moment fails too. The cache is reached through static calls and may already hold entries
        // of earlier tests, hence an upper bound and not an exact count.
        ASSERT_LE(EmbyEpisodeClassifier::cachedCount(), EmbyEpisodeClassifier::cacheLimit);
    }
}

EmbySeason season(std::int64_t number, std::vector<std::string> episodeNames) {
    EmbySeason s;
    s.id = "season-" + std::to_string(number);
    s.name = "Season " + std::to_string(number);
    s.indexNumber = number;
    // A label is set so that a test can see whether renumbering removes it.
    s.versionLabel = "label";
    for (auto& name : episodeNames) {
        EmbyMediaItem e = item("Episode", name);
        // The episodes start out agreeing with the season, so a renumbering that changed just one
        // of the two would show.
        e.parentIndexNumber = number;
        s.episodes.push_back(e);
    }
    return s;
}

TEST(EmbyClassifierTest, SeasonsNumberedByYearAreRenumbered) {
    // Both names say season 3, which is enough to replace the year 2019 as the season's number.
    auto renumbered = EmbySeason::withParsedNumbers({season(2019, {"Show.S03E01", "Show.S03E02"})});
    EXPECT_EQ(renumbered[0].indexNumber, 3);
    EXPECT_EQ(renumbered[0].name, "第 3 季");
    // The label set by the helper is dropped, and the episodes below follow the new number so that
    // they still match their season.
    EXPECT_FALSE(renumbered[0].versionLabel);
    EXPECT_EQ(renumbered[0].episodes[0].parentIndexNumber, 3);

    // Here the name itself states season 2019, so the number is confirmed and stays.
    EXPECT_EQ(EmbySeason::withParsedNumbers({season(2019, {"Show Season 2019 E1"})})[0].indexNumber, 2019);
    // A year is replaced only on evidence. "Show.E01" says nothing about a season, so 2021 stays,
    // but "Show.2021.E01" repeats the year as part of the title and the season becomes 1.
    EXPECT_EQ(EmbySeason::withParsedNumbers({season(2021, {"Show.E01"})})[0].indexNumber, 2021);
    EXPECT_EQ(EmbySeason::withParsedNumbers({season(2021, {"Show.2021.E01"})})[0].indexNumber, 1);
    // The same names no longer become season 1 when the list holds a second season.
    EXPECT_EQ(EmbySeason::withParsedNumbers({season(2021, {"Show.2021.E01"}), season(2, {})})[0].indexNumber, 2021);
    // Names that disagree, one season 1 and one season 2, leave the year alone. In the next case
    // the number 4 is no year, so it stays although the name says season 1.
    EXPECT_EQ(EmbySeason::withParsedNumbers({season(2021, {"S01E01", "S02E01"})})[0].indexNumber, 2021);
    EXPECT_EQ(EmbySeason::withParsedNumbers({season(4, {"S01E01"})})[0].indexNumber, 4);
}

TEST(EmbyGroupingTest, GroupKeysAndTitles) {
    // Case, a season suffix and the season and episode numbers do not affect the key, so all
    // episodes of a show fall into one group.
    EXPECT_EQ(episode("Some Show", 1, 2).groupKey(), episode("SOME SHOW Season 2", 2, 5).groupKey());
    EXPECT_EQ(episode("Some Show", 1, 2).groupKey(), "series|someshow");
    // The full-width F and the single-character Roman numeral fold to "f" and "ii" while the colon
    // and blanks vanish, which gives "filmpartii". The year is appended for films, so a remake
    // with the same title gets a group of its own.
    EmbyMediaItem film = item("Movie", "Ｆilm: Part Ⅱ");
    film.year = 2020;
    EXPECT_EQ(film.groupKey(), "movie|filmpartii|2020");
    // A title of punctuation leaves nothing to group by, so the key uses the item's id. Without
    // that, all such films would share one group. A box set is keyed by its id as well.
    EXPECT_EQ(item("Movie", "!!!").groupKey(), "item|!!!|");
    EXPECT_EQ(item("BoxSet", "Set").groupKey(), "boxset|Set|");
    EmbyMediaItem series = item("Series", "Show 第二季");
    EXPECT_EQ(series.groupingTitle(), "Show");
    EXPECT_EQ(series.groupKey(), "series|show");
    // A catalogue id replaces the computed key entirely, title and year included.
    EmbyMediaItem catalogued = film;
    catalogued.catalogCanonicalID = "movie|w-1";
    EXPECT_EQ(catalogued.groupKey(), "movie|w-1");
}

TEST(EmbyGroupingTest, ContinueWatchingKeepsTheNewestEntryPerSeries) {
    auto entry = [](EmbyMediaItem item, std::int64_t lastPlayedAt) { return EmbyHistoryEntry{std::move(item), 0, 0, lastPlayedAt, std::nullopt}; };
    EmbyMediaItem filmA = item("Movie", "A Film");
    // The film and the series have the same title and the same time but different ids and types,
    // so they must remain two entries.
    filmA.id = "film-a";
    EmbyMediaItem seriesItem = item("Series", "A Film");
    seriesItem.id = "series-a";
    // Six entries form four groups. The three episodes of "Show" were played at 10, 30 and 30, and
    // among equal times the first in the list wins, so season 1 episode 2 stands for them.
    std::vector<EmbyHistoryEntry> history{entry(episode("Show", 1, 1), 10), entry(episode("show", 1, 2), 30), entry(filmA, 20),
                                          entry(seriesItem, 20), entry(episode("Other", 1, 1), 30), entry(episode("Show", 2, 1), 30)};
    auto latest = latestEntriesPerSeries(history);
    ASSERT_EQ(latest.size(), 4u);
    EXPECT_EQ(latest[0].item.seriesName, "show");  // 30, first at that time
    EXPECT_EQ(latest[0].item.indexNumber, 2);
    // The result runs from newest to oldest, and equal times keep their input order: "Other"
    // follows "show" at 30, and the film precedes the series at 20.
    EXPECT_EQ(latest[1].item.seriesName, "Other");
    EXPECT_EQ(latest[2].item.id, "film-a");
    EXPECT_EQ(latest[3].item.id, "series-a");
    EXPECT_TRUE(latestEntriesPerSeries({}).empty());
}

// --- Version labels ----------------------------------------------------------------------------------

EmbyPlaybackStream videoStream(std::int64_t width, std::int64_t height, std::string rangeType = {}, double fps = 0) {
    // Left at their defaults, the range type is empty and the frame rate 0, so such a stream tells
    // nothing about either.
    EmbyPlaybackStream s;
    s.type = "Video";
    s.width = width;
    s.height = height;
    s.videoRangeType = std::move(rangeType);
    s.averageFrameRate = fps;
    return s;
}

EmbyPlaybackStream audioStream(std::string codec, std::int64_t channels, std::string layout = {}, bool isDefault = false, bool atmos = false) {
    EmbyPlaybackStream s;
    s.type = "Audio";
    s.codec = std::move(codec);
    s.channels = channels;
    s.channelLayout = std::move(layout);
    s.isDefault = isDefault;
    s.isAtmos = atmos;
    return s;
}

TEST(EmbyVersionLabelTest, LabelsFromStreamsAndReleaseNames) {
    EmbyMediaItem film = item("Movie", "Film", "/media/Movie.2019.2160p.UHD.BluRay.REMUX.HDR.HEVC-GRP.mkv");
    film.container = "mkv";
    // The default track is listed second on purpose: the label must name TrueHD and not the AC3
    // track before it. REMUX comes from the path and 4K from the width, the range type yields both
    // HDR and DV, and 23.976023 is shortened to three decimals.
    std::vector<EmbyPlaybackStream> streams{videoStream(3840, 2160, "DOVIWithHDR10", 23.976023), audioStream("ac3", 6),
                                            audioStream("truehd", 8, "7.1", true, true)};
    EXPECT_EQ(EmbyVersionLabelCache::versionLabel(film, streams, "", "", "mkv"), "REMUX 4K TrueHD7.1 Atmos HDR DV 23.976fps");

    // Without streams the source, resolution and audio are read from the file name.
    EmbyMediaItem named = item("Video", "x", "/tv/Show.S01E01.1080p.WEB-DL.DDP5.1.H264-GRP.mkv");
    named.audioCodecs = {"eac3"};
    EXPECT_EQ(EmbyVersionLabelCache::versionLabel(named), "Web 1080P DDP5.1");

    EmbyMediaItem bare;
    // An item with nothing to report gets a placeholder text and not an empty label. A single
    // known fact, here HDR, replaces it.
    EXPECT_EQ(EmbyVersionLabelCache::versionLabel(bare), "版本信息待获取");
    bare.hasHDR = true;
    EXPECT_EQ(EmbyVersionLabelCache::versionLabel(bare), "HDR");

    struct Case {
        std::string name;
        std::vector<EmbyPlaybackStream> streams;
        std::string path;
        std::string expected;
    };
    EmbyPlaybackStream sdr = videoStream(1920, 1080, "SDR");
    EmbyPlaybackStream tooFast = videoStream(1280, 536, "", 300);
    // Streams outrank the name, and the width decides the resolution, so a cropped 1280x536 is
    // still 720P. Unusable stream values fall back: 0x0 takes 720P from the name, and a rate of
    // 300 gives way to 60fps. In "1080P.50P" the first mark is the resolution and the second the
    // frame rate. Six channels read as 5.1, while five have no text and leave the codec alone.
    const std::vector<Case> cases{
        {"0x0 uses the name", {videoStream(0, 0)}, "/m/X.720p.mkv", "720P"},
        {"640x0 has no resolution", {videoStream(640, 0)}, "/m/X.mkv", ""},
        {"1280x536", {videoStream(1280, 536)}, "/m/X.mkv", "720P"},
        {"1920x800", {videoStream(1920, 800)}, "/m/X.mkv", "1080P"},
        {"720x480", {videoStream(720, 480)}, "/m/X.mkv", "480P"},
        {"stream SDR beats a HDR name", {sdr}, "/m/X.HDR.mkv", "1080P SDR"},
        {"frame rate 300 falls back to the name", {tooFast}, "/m/X.60fps.mkv", "720P 60fps"},
        {"1080P never a frame rate", {}, "/m/X.1080P.50P.mkv", "1080P 50fps"},
        {"dts-hd ma", {audioStream("dts", 6)}, "/m/X.DTS-HD.MA.mkv", ""},
        {"channels from count", {audioStream("aac", 6)}, "/m/X.mkv", "AAC5.1"},
        {"five channels have no text", {audioStream("flac", 5)}, "/m/X.mkv", "FLAC"},
        {"pure mark", {}, "/m/Pure%20Edition.mkv", "Pure"},
        {"disc", {}, "/discs/Film/BDMV", "原盘"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmbyMediaItem i = item("Movie", "", c.path);
        std::string label = EmbyVersionLabelCache::versionLabel(i, c.streams, c.path, "", "");
        // An empty expectation asks that no resolution appear. The resolutions in this table end
        // in a capital P, so the label may hold other parts but not that letter.
        if (c.expected.empty()) {
            EXPECT_TRUE(label.find("P") == std::string::npos || label == "版本信息待获取") << label;
        } else {
            // The label may hold further parts, so the expected piece just has to occur in it.
            EXPECT_NE(label.find(c.expected), std::string::npos) << label;
        }
    }
    // With no stream the audio is read from the text, and the longer mark wins over plain DTS. The
    // channel layout is joined on without a blank.
    EXPECT_EQ(EmbyVersionLabelCache::audioLabel(nullptr, "X DTS-HD MA 5.1", {}), "DTS-HD MA5.1");
    EXPECT_EQ(EmbyVersionLabelCache::audioLabel(nullptr, "X DTS:X", {}), "DTS:X");
    // A whole rate is written without decimals.
    EXPECT_EQ(EmbyVersionLabelCache::frameRateLabel(25), "25fps");
    EXPECT_EQ(EmbyVersionLabelCache::frameRateLabel(59.94), "59.94fps");
}

TEST(EmbyVersionLabelTest, CatalogLabelsWinAndEmptyStreamsFallBack) {
    EmbyMediaItem film = item("Movie", "F", "/m/F.1080p.mkv");
    // The path passed to the call picks the version. The first has a catalogue label, the second
    // an empty one.
    film.resourceVersions = std::vector<EmbyResourceVersion>{{"v1", "/m/v1.mkv", "n", {}, "目录标签"}, {"v2", "/m/v2.2160p.mkv", "n", {}, ""}};
    EXPECT_EQ(EmbyVersionLabelCache::versionLabel(film, std::nullopt, "/m/v1.mkv"), "目录标签");
    // An empty catalogue label counts as none, so the version's own path is read and 2160p gives
    // 4K, not the 1080p of the item's path.
    EXPECT_EQ(EmbyVersionLabelCache::versionLabel(film, std::nullopt, "/m/v2.2160p.mkv"), "4K");
    film.serverCatalogLabel = "服务器标签";
    EXPECT_EQ(EmbyVersionLabelCache::versionLabel(film), "服务器标签");
    // The server's label would win over the streams, so it is removed before they are tested.
    film.serverCatalogLabel.reset();
    film.versionStreams = std::vector<EmbyPlaybackStream>{videoStream(3840, 1600)};
    // An empty list of streams is treated like no list: the item's own streams are used, and a
    // width of 3840 gives 4K although the path says 1080p.
    EXPECT_EQ(EmbyVersionLabelCache::versionLabel(film, std::vector<EmbyPlaybackStream>{}), "4K");
}

TEST(EmbyVersionLabelTest, TheMemoKeepsAStreamBasedLabelForCallsWithoutStreams) {
    platform::UserDefaults defaults("");
    EmbyVersionLabelCache cache{&defaults};
    // The address carries capitals, a login, a closing slash, a query and a fragment, none of
    // which may affect the key.
    EmbySession session{"HTTPS://User:pw@Media.Example.com:8920/emby/?q=1#f", "t", "u1", "n", "d"};
    EmbyMediaItem film = item("Movie", "F", "/m/F.mkv");
    film.id = "film";
    const std::string key = EmbyVersionLabelCache::key("film", "", session);
    // The token, user name and device also differ here. The key must depend on the server and the
    // user id, or a new login would lose its stored labels.
    EXPECT_EQ(key, EmbyVersionLabelCache::key("film", "", EmbySession{"https://media.example.com:8920/emby", "x", "u1", "m", "e"}));
    // The key is a fixed prefix and a digest of 64 characters, so its length does not depend on
    // the address or the item's id.
    EXPECT_EQ(key.size(), std::string("varnu.emby.labels.v1.").size() + 64);

    // The path has no resolution mark, so 4K can come from the stream alone. That makes the call
    // without streams below a real test of the memo.
    EXPECT_EQ(cache.label(film, "", session, {videoStream(3840, 2160)}), "4K");
    EXPECT_TRUE(defaults.dataForKey(key));
    EXPECT_EQ(cache.label(film, "", session, {}), "4K");  // the file is the same: the stored label stands
    film.path = "/m/Other.720p.mkv";
    EXPECT_EQ(cache.label(film, "", session, {}), "720P");  // another file: computed again, stored
    EXPECT_EQ(cache.label(film, "", session, {}), "720P");
    // An empty list has a digest too, the same however the list is written.
    EXPECT_EQ(EmbyVersionLabelCache::digest({}), EmbyVersionLabelCache::digest(std::vector<std::string>{}));
    EXPECT_EQ(EmbyVersionLabelCache::digest({"a/b"}).size(), 64u);
}

// A server's name of a long run of separators before its episode marker is read in one pass: the
// year's search started again inside the run at each of its places, and a name of 200,000 spaces
// held the library's classification for minutes. A run before a year is still cut whole.
TEST(EmbyClassifierTest, ALongRunOfSeparatorsInANameIsReadInOnePass) {
    const std::string run(200'000, ' ');
    // Nothing here measures time: a return to repeated searching would show as a test that hangs,
    // while the check itself proves that the whole run is cut from the title.
    EXPECT_EQ(EmbyEpisodeClassifier::identity(item("Video", "Show" + run + "S01E02")),
              (EmbyEpisodeIdentity{"Show", 1, 2}));
    EXPECT_EQ(EmbyEpisodeClassifier::identity(item("Video", "Show .. 2019 cut.S01E02")),
              (EmbyEpisodeIdentity{"Show", 1, 2}));
}

// A title's tail after its year is cut however many lines it holds: the search of a tail "to the
// end" stopped at the first line break, found no end there, and started again at every year
// after it, so a server's name of 20,000 years on one line before a line break held the
// library's classification for minutes.
TEST(EmbyClassifierTest, ATitleTailWithALineBreakIsCutInOnePass) {
    EXPECT_EQ(EmbyEpisodeClassifier::identity(item("Video", "Show 2019 cut\nsecond line S01E02")),
              (EmbyEpisodeIdentity{"Show", 1, 2}));
    // The Latin tail after a Han title goes the same way, across the line break and up to the
    // marker.
    EXPECT_EQ(EmbyEpisodeClassifier::identity(item("Video", "剧名 Latin\nline S01E02")),
              (EmbyEpisodeIdentity{"剧名", 1, 2}));
    std::string years;
    // Each turn adds five bytes, which makes 100,000 bytes of years. The cut must start at the
    // first of them, leaving "Show".
    for (int i = 0; i < 20'000; ++i) years += " 1999";
    EXPECT_EQ(EmbyEpisodeClassifier::identity(item("Video", "Show" + years + "\nx S01E02")),
              (EmbyEpisodeIdentity{"Show", 1, 2}));
}

// Release names are the uploaders' text and the server's file paths: damaged forms of names that
// use every mark (cut, a flipped or foreign byte, a mark spliced in, numbers past every integer
// type) classify without a crash, to identities that keep their rules, and label versions.
TEST(EmbyClassifierTest, DamagedReleaseNamesClassifyWithinTheirRules) {
    // The last path has season and episode numbers of twenty digits, too large for a 64-bit
    // integer, so parsing must cope with overflow even before any damage.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Show.S01E02.2019.1080p.WEB-DL", "/tv/Show/Season 1/Show.S01E02.1080p.WEB-DL.DDP5.1.H264-GRP.mkv"},
        {"剧名.English.Title.第2季第10集", "/tv/剧名/第 2 季/剧名.S02E10.2160p.HDR.DV.mkv"},
        {"Movie.2019.2160p.UHD.BluRay.REMUX.HDR.HEVC-GRP", "/media/Movie (2019)/Movie.TrueHD.7.1.Atmos.mkv"},
        {"Show Season 2 - 1x05 - Title", "/x/Show.S99999999999999999999E99999999999999999999.mkv"},
    };
    // The list mixes whole markers, fragments of them, separators and a lone lead byte of a
    // multi-byte character. The zero byte is built by length because a plain literal would end
    // before it and insert nothing.
    const std::vector<std::string> marks = {"S01E",
                                            "E",
                                            "x",
                                            "第",
                                            "季",
                                            "集",
                                            "Season ",
                                            ".",
                                            " ",
                                            "/",
                                            "\\",
                                            "2019",
                                            "99999999999999999999",
                                            "-",
                                            "\xE5",
                                            "\n",
                                            std::string(1, '\0')};
    // The fixed seed makes a failing round come back when the same build is run again.
    std::mt19937 random(20270103);
    auto damaged = [&](const std::string& text) {
        const auto bytes = varnu::testing::corruptBytes(std::vector<std::uint8_t>(text.begin(), text.end()), random);
        std::string out(bytes.begin(), bytes.end());
        // About half of the texts also get a mark spliced in. The check for an empty text is
        // needed because damage may leave no bytes, and a remainder by zero is undefined.
        if (random() % 2) out.insert(out.empty() ? 0 : random() % out.size(), marks[random() % marks.size()]);
        return out;
    };
    const std::vector<std::string> types = {"Video", "Movie", "Episode", "Series"};
    for (int round = 0; round < 2000; ++round) {
        const auto& [name, path] = names[random() % names.size()];
        // Half of the items have no path, so names are also tried with nothing to fall back on.
        EmbyMediaItem film = item(types[random() % types.size()], damaged(name), random() % 2 ? damaged(path) : "");
        if (random() % 3 == 0) film.seriesName = damaged(name);
        SCOPED_TRACE(::testing::Message() << "round " << round << " name " << film.name << " path " << film.path);
        if (const auto identity = EmbyEpisodeClassifier::identity(film)) {
            // No identity is a valid answer for damaged text, but one that is given may have
            // season 0 and never episode 0.
            EXPECT_GE(identity->season, 0);
            EXPECT_GE(identity->episode, 1);
        }
        // The results are discarded here and in the two calls below: these have to return without
        // a crash, whatever they make of the text.
        for (bool asSeries : {false, true}) EmbyEpisodeClassifier::classifiedItem(film, asSeries);
        EmbyEpisodeClassifier::seriesTarget(film);
        EmbyEpisodeClassifier::classifiedSeriesID(film);
        EXPECT_EQ(EmbyEpisodeClassifier::inferredSeriesID(film.name).rfind("varnu.inferred.", 0), 0u);
        for (const std::int64_t season : EmbyEpisodeClassifier::seasonNumbers(film.name)) EXPECT_GE(season, 0);
        // (A byte that is no UTF-8 reads as U+FFFD.)
        const std::size_t nameSize = platform::utf8(platform::utf16(film.name)).size();
        // The limit is measured after a round trip through UTF-16 because one stray byte can
        // become the three bytes of U+FFFD, so a correct key may be longer than the raw name.
        EXPECT_LE(EmbyEpisodeClassifier::alphanumericKey(film.name).size(), nameSize);
        EXPECT_LE(EmbyMediaGroup::normalizedSeriesTitle(film.name).size(), nameSize);
        EmbyVersionLabelCache::versionLabel(film);
        film.displayTitle();
        film.episodeLabel();
        // Stopping at the first bad round keeps its name and path readable in the output instead
        // of burying them under later failures.
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace varnu
