// Prewarming: the store's rules, the trailing-object plan of ffmpeg-made MP4 and Matroska heads,
// the ranged GETs of warm() against loopback origins, and the HTTP byte source adopting what was
// warmed.
#include "HalvexEngine/io/SourcePrewarmStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/RangeFetch.h"
#include "HalvexEngine/io/TrailingObjectPlan.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Dispatch/MemoryPressureSource.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/RunTask.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using namespace halvex::testing;
using varnu::testing::runTask;

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes the store's memory-pressure lines say were dropped, over all of them.
std::int64_t droppedBytes(const ReaderLog& log) {
    static const std::regex line(R"(\[SourcePrewarm\] memory pressure: dropping (\d+) warmed bytes \(#551\))");
    std::int64_t total = 0;
    for (const auto& l : log.lines()) {
        std::smatch m;
        if (std::regex_search(l, m, line)) total += std::stoll(m[1].str());
    }
    return total;
}

PrewarmedSource source(std::int64_t headBytes, std::int64_t tailBytes = 0) {
    PrewarmedSource s;
    s.head = ResidentSpan(0, std::vector<std::uint8_t>(static_cast<std::size_t>(headBytes), 1));
    if (tailBytes) s.tail = ResidentSpan(1000000, std::vector<std::uint8_t>(static_cast<std::size_t>(tailBytes), 2));
    s.contentLength = 2000000;
    return s;
}

// The stores of these tests ignore the system's memory pressure (all but the one that tests it): the
// machine's, raised by any process on it, could empty them between two steps of a test.
TEST(PrewarmStoreTest, TheCapEvictsTheOldestFirstAndRefusesWhatCanNeverFit) {
    SourcePrewarmStore store(1000);
    store.ignoreSystemMemoryPressure();
    EXPECT_TRUE(store.store(source(300), url("https://h/a")));
    EXPECT_TRUE(store.store(source(300), url("https://h/b")));
    EXPECT_TRUE(store.store(source(300), url("https://h/c")));
    EXPECT_TRUE(store.store(source(500), url("https://h/d")));  // needs A and B gone
    EXPECT_EQ(store.keysInStoreOrder(), (std::vector<std::string>{"https://h/c", "https://h/d"}));
    EXPECT_FALSE(store.store(source(1001), url("https://h/e")));
    EXPECT_EQ(store.retainedBytes(), 800);
    EXPECT_TRUE(store.store(source(200, 100), url("https://h/c")));  // a newer prewarm replaces the older one
    EXPECT_EQ(store.keysInStoreOrder(), (std::vector<std::string>{"https://h/d", "https://h/c"}));
    EXPECT_EQ(store.retainedBytes(), 800);
    EXPECT_TRUE(store.store(source(1000), url("https://h/f")));  // exactly the cap: everything else goes
    EXPECT_EQ(store.keysInStoreOrder(), (std::vector<std::string>{"https://h/f"}));
    EXPECT_FALSE(store.containsWarmSource(url("https://h/f?x=1")));
    ASSERT_TRUE(store.takeWarmSource(url("https://h/f")));
    EXPECT_FALSE(store.containsWarmSource(url("https://h/f")));
    EXPECT_FALSE(store.takeWarmSource(url("https://h/f")));
    EXPECT_EQ(store.retainedBytes(), 0);
}

TEST(PrewarmStoreTest, MemoryPressureDropsEverythingAndSaysSoOnlyWhenSomethingWasHeld) {
    ReaderLog log;
    SourcePrewarmStore store(1000);
    store.ignoreSystemMemoryPressure();
    store.handleMemoryPressure();
    EXPECT_FALSE(log.contains("memory pressure"));
    store.store(source(300, 50), url("https://h/a"));
    store.handleMemoryPressure();
    EXPECT_TRUE(log.contains("[SourcePrewarm] memory pressure: dropping 350 warmed bytes (#551)"));
    EXPECT_EQ(store.retainedBytes(), 0);
    SourcePrewarmReport declined;
    EXPECT_FALSE(declined.isWarm());
    SourcePrewarmReport warm{10, 20, std::nullopt};
    EXPECT_TRUE(warm.isWarm());
    EXPECT_NE(warm, (SourcePrewarmReport{10, 21, std::nullopt}));
}

// This store hears the system's memory pressure, which the machine's other processes can raise at
// any moment too: a warning of theirs may drop a part of what was held before the test's own does,
// so the drops are counted over all their lines.
TEST(PrewarmStoreTest, TheSystemsMemoryPressureEmptiesTheStore) {
    ReaderLog log;
    SourcePrewarmStore store(1000);
    store.store(source(300, 50), url("https://h/a"));
    store.store(source(200), url("https://h/b"));
    platform::MemoryPressureSource::simulate(platform::MemoryPressureEvent::warning);
    EXPECT_TRUE(varnu::testing::eventually([&] { return store.retainedBytes() == 0; }, 5s));
    EXPECT_TRUE(varnu::testing::eventually([&] { return droppedBytes(log) == 550; }, 5s)) << log.dump();
    EXPECT_FALSE(store.containsWarmSource(url("https://h/a")));
    // A critical warning drops what was stored since.
    store.store(source(100), url("https://h/c"));
    platform::MemoryPressureSource::simulate(platform::MemoryPressureEvent::critical);
    EXPECT_TRUE(varnu::testing::eventually([&] { return !store.containsWarmSource(url("https://h/c")); }, 5s));
    EXPECT_TRUE(varnu::testing::eventually([&] { return droppedBytes(log) == 650; }, 5s)) << log.dump();
}

TEST(TrailingObjectPlanTest, FfmpegHeadsAreRecognised) {
    auto atEnd = fileBytes(mp4Movie(false));
    auto faststart = fileBytes(mp4Movie(true));
    auto matroska = fileBytes(matroskaMovie());
    const auto head = [](const std::vector<std::uint8_t>& bytes) {
        return ByteSpan(bytes.data(), std::min<std::size_t>(bytes.size(), 65536));
    };
    EXPECT_EQ(trailingObjectPlan(head(atEnd), static_cast<std::int64_t>(atEnd.size())),
              TrailingObjectPlan(TrailingLastBytes{}));
    EXPECT_EQ(trailingObjectPlan(head(faststart), static_cast<std::int64_t>(faststart.size())),
              TrailingObjectPlan(NoTrailingObject{}));
    auto plan = trailingObjectPlan(head(matroska), static_cast<std::int64_t>(matroska.size()));
    ASSERT_TRUE(std::holds_alternative<TrailingObjectFrom>(plan));
    const std::int64_t cues = std::get<TrailingObjectFrom>(plan).offset;
    EXPECT_GE(cues, 65536);
    EXPECT_LT(cues, static_cast<std::int64_t>(matroska.size()));
    // The Cues element's ID (0x1C53BB6B) sits at the planned offset.
    EXPECT_EQ(readUInt32BigEndian(matroska, cues), 0x1C53BB6Bu);
}

TEST(TrailingObjectPlanTest, BoxWalksAndElementReadsHandleEdgeForms) {
    // Boxes written as text: a big-endian size in four bytes, then the type.
    auto box = [](std::uint32_t size, const std::string& type) {
        std::string b;
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((size >> shift) & 0xFF));
        return b + type;
    };
    auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    const std::string ftyp = box(32, "ftyp") + std::string(24, '\0');
    EXPECT_FALSE(movieBoxLiesBeyond(bytes(ftyp + box(8, "moov"))));
    EXPECT_TRUE(movieBoxLiesBeyond(bytes(ftyp + box(100000, "mdat"))));
    EXPECT_TRUE(
        movieBoxLiesBeyond(bytes(ftyp + box(1, "mdat") + std::string(7, '\0') + "\x08")));  // a 64-bit size of 8
    EXPECT_TRUE(movieBoxLiesBeyond(bytes(ftyp + box(0, "mdat"))));
    EXPECT_FALSE(looksLikeMP4(bytes(box(20, "styp"))));
    EXPECT_FALSE(looksLikeMP4(bytes(box(8, "fty"))));
    EXPECT_EQ(readEBMLElementID(bytes("\x1A\x45\xDF\xA3"), 0)->id, 0x1A45DFA3u);
    EXPECT_FALSE(readEBMLElementID(bytes("\x0F"), 0));
    auto unknown = readEBMLDataSize(bytes("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), 0);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->value);
    EXPECT_EQ(readEBMLDataSize(bytes("\x82"), 0)->value, 2u);
}

TEST(TrailingObjectPlanTest, CorruptedHeadsNeverReadOutOfBounds) {
    auto pristine = fileBytes(matroskaMovie());
    pristine.resize(65536);
    auto movie = fileBytes(mp4Movie(false));
    movie.resize(4096);
    std::mt19937 random(7);
    for (auto base : {pristine, movie}) {
        for (int round = 0; round < 1500; ++round) {
            // The structure the plan reads sits in the first few hundred bytes: corrupt those.
            auto bytes = varnu::testing::corruptBytes({base.begin(), base.begin() + 600}, random);
            bytes.insert(bytes.end(), base.begin() + 600, base.end());
            bytes.resize(1 + random() % bytes.size());
            auto plan = trailingObjectPlan(bytes, 10 * 1024 * 1024);
            if (auto* from = std::get_if<TrailingObjectFrom>(&plan)) {
                EXPECT_GE(from->offset, static_cast<std::int64_t>(bytes.size()));
            }
        }
    }
}

class PrewarmTest : public ::testing::Test {
protected:
    PrewarmTest() { store.ignoreSystemMemoryPressure(); }
    void serveFile(const std::filesystem::path& path, const std::string& route, LoopbackRangeOptions options = {}) {
        auto content = LoopbackContent::file(path.string());
        server.route(route, [content, options](const LoopbackRequest& r) {
            return LoopbackResponse::rangedContent(r, content, options);
        });
    }
    SourcePrewarmReport warm(const std::string& target, std::int64_t budget,
                             std::map<std::string, std::string> headers = {}) {
        return runTask(store.warm(url(target), std::move(headers), budget, this->budget));
    }
    LoopbackHTTPServer server;
    SourcePrewarmStore store{64 * 1024 * 1024};
    std::shared_ptr<OriginRequestBudget> budget = testing::unpacedBudget();
    ReaderLog log;
};

TEST_F(PrewarmTest, AnMP4WithItsMovieBoxAtTheEndKeepsTheHeadAndTheLastBytes) {
    const auto file = mp4Movie(false);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    serveFile(file, "/film.mp4");
    auto report = warm(server.url("/film.mp4"), 65536);
    EXPECT_TRUE(report.isWarm());
    EXPECT_EQ(report.retainedBytes, 65536 + 65536);
    EXPECT_EQ(report.contentLength, size);
    EXPECT_TRUE(log.contains("[SourcePrewarm] warmed film.mp4: head=65536B tail=65536B at " +
                             std::to_string(size - 65536) + " of " + std::to_string(size) +
                             "B, resolved to host=127.0.0.1 (#551)"));
    auto requests = server.requestsFor("/film.mp4");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=0-65535");
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(size - 65536) + "-" + std::to_string(size - 1));
}

TEST_F(PrewarmTest, AFaststartMP4NeedsNoTailAndAMatroskaFileGetsItsCues) {
    serveFile(mp4Movie(true), "/fast.mp4");
    auto fast = warm(server.url("/fast.mp4"), 65536);
    EXPECT_EQ(fast.retainedBytes, 65536);
    EXPECT_EQ(server.requestsFor("/fast.mp4").size(), 1u);
    const auto file = matroskaMovie();
    serveFile(file, "/show.mkv");
    auto matroska = warm(server.url("/show.mkv"), 65536);
    ASSERT_TRUE(matroska.isWarm());
    auto requests = server.requestsFor("/show.mkv");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].header("Range").value_or("").find("-" + std::to_string(std::filesystem::file_size(file) - 1)),
              std::string::npos);
}

// An origin that answers the head's range and then sends on without end (a chunked body that never
// closes): the head is kept as soon as its bytes are in, and the rest is not read.
TEST_F(PrewarmTest, AHeadWhoseBodyGoesOnPastItsRangeIsKeptAndTheRestNotRead) {
    auto left = std::make_shared<std::atomic<bool>>(false);
    server.route("/endless.bin", [left](const LoopbackRequest& r) {
        LoopbackResponse response;
        if (r.header("Range") != "bytes=0-65535") return LoopbackResponse::text(416, "");
        response.status = 206;
        response.header("Content-Range", "bytes 0-65535/100000000");
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [left](varnu::testing::LoopbackBodyWriter& writer) {
            const std::string piece(64 * 1024, 'h');
            // At most 64 MiB, then a hang-up: a fetch that reads on ends broken rather than never.
            for (int i = 0; i < 1024; ++i) {
                if (!writer.write(piece)) {
                    *left = true;
                    return;
                }
            }
            writer.hangUp();
        };
        return response;
    });
    auto report = warm(server.url("/endless.bin"), 65536);
    ASSERT_TRUE(report.isWarm()) << report.declined.value_or("");
    EXPECT_EQ(report.retainedBytes, 65536);
    auto warmSource = store.takeWarmSource(url(server.url("/endless.bin")));
    ASSERT_TRUE(warmSource) << log.dump();
    EXPECT_EQ(warmSource->head.data(), std::vector<std::uint8_t>(65536, 'h'));
    EXPECT_TRUE(eventually([&] { return left->load(); }));  // the fetch hung up on the rest
}

TEST_F(PrewarmTest, RefusalsAndEarlyDeclinesComeBackAsReasons) {
    serveFile(mp4Movie(false), "/whole.mp4", [] {
        LoopbackRangeOptions o;
        o.ignoreRange = true;
        return o;
    }());
    server.route("/busy.mp4", [](const LoopbackRequest&) { return LoopbackResponse::refusal(503); });
    EXPECT_EQ(warm(server.url("/whole.mp4"), 65536).declined,
              "status=200: this origin ignores Range and would have sent the whole source");
    EXPECT_EQ(warm(server.url("/busy.mp4"), 65536).declined, "status=503");
    EXPECT_EQ(budget->concurrencyLimit(url(server.url("/busy.mp4"))), 1);  // booked as a refusal
    EXPECT_EQ(warm(server.url("/x.mp4"), 0).declined, "byte budget is zero");
    EXPECT_EQ(warm(server.url("/busy.mp4"), 65536).declined, "this origin is down to one request at a time (#377)");
    EXPECT_TRUE(log.contains("[SourcePrewarm] busy.mp4 not warmed: status=503 (#551)"));
    EXPECT_EQ(store.retainedBytes(), 0);
}

TEST_F(PrewarmTest, ABudgetBeyondTheStoreIsClampedBeforeAnythingIsFetched) {
    SourcePrewarmStore small(1024 * 1024);
    small.ignoreSystemMemoryPressure();
    serveFile(mp4Movie(false), "/film.mp4");
    auto report = runTask(small.warm(url(server.url("/film.mp4")), {}, 100 * 1024 * 1024, budget));
    ASSERT_TRUE(report.isWarm()) << report.declined.value_or("");
    EXPECT_EQ(server.requestsFor("/film.mp4").front().header("Range"), "bytes=0-1048575");
    EXPECT_LE(small.retainedBytes(), 1024 * 1024);
}

// The origin sends no validator, so the connection reads the head's last 4 KiB again: the bytes
// that show the warm is of the file served now.
TEST_F(PrewarmTest, TheReaderAdoptsTheWarmSourceAndStartsAfterTheHead) {
    const auto file = mp4Movie(false);
    const auto bytes = fileBytes(file);
    const auto size = static_cast<std::int64_t>(bytes.size());
    serveFile(file, "/film.mp4");
    const std::map<std::string, std::string> headers{{"X-Emby-Token", "warm-token-9"}};
    ASSERT_TRUE(warm(server.url("/film.mp4"), 131072, headers).isWarm());
    server.clearLog();
    auto c = testing::windowConfiguration(server.url("/film.mp4"));
    c.extraHeaders = headers;
    c.prewarmStore = &store;
    auto reader = AVIOReader::make(c);
    reader->open();
    EXPECT_TRUE(log.contains("[AVIOReader] pump adopted a prewarmed source: head=131072B tail=65536B of " +
                             std::to_string(size) + "B; the data connection starts at 126976 (#551)"));
    EXPECT_TRUE(
        log.contains("[AVIOReader] pump the warm names no version: its last 4096B are read again to tell "
                     "it is of the file served now (#551)"));
    EXPECT_FALSE(store.containsWarmSource(url(server.url("/film.mp4"))));
    ASSERT_TRUE(server.waitForRequests(1));
    auto requests = server.requestsFor("/film.mp4");
    ASSERT_EQ(requests.size(), 1u);  // no tail prefetch: the warm one brought its tail
    EXPECT_EQ(requests[0].header("Range").value_or("").rfind("bytes=126976-", 0), 0u);
    EXPECT_FALSE(log.contains("dropping the prewarmed bytes")) << log.dump();
    std::vector<std::uint8_t> got(size);
    ASSERT_EQ(reader->seek(size - 1000, SEEK_SET), size - 1000);
    ASSERT_EQ(reader->read(got.data(), 1000), 1000);  // from the warm tail
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, bytes.end() - 1000));
    ASSERT_EQ(reader->seek(0, SEEK_SET), 0);
    auto all = testing::readToEnd(*reader, 50000);
    EXPECT_EQ(all, bytes);
    EXPECT_EQ(server.requestsFor("/film.mp4").size(), 1u);
    reader->close();
}

TEST_F(PrewarmTest, AWarmFetchedWithOtherHeadersOrOfAnotherSizeIsNotUsed) {
    const auto file = mp4Movie(false);
    serveFile(file, "/film.mp4");
    ASSERT_TRUE(warm(server.url("/film.mp4"), 65536, {{"X-Emby-Token", "one"}}).isWarm());
    auto c = testing::windowConfiguration(server.url("/film.mp4"));
    c.extraHeaders = {{"X-Emby-Token", "two"}};
    c.prewarmStore = &store;
    auto reader = AVIOReader::make(c);
    reader->open();
    EXPECT_TRUE(log.contains(
        "[AVIOReader] pump a warm exists for this URL but was fetched with different headers; opening cold (#551)"));
    EXPECT_FALSE(store.containsWarmSource(url(server.url("/film.mp4"))));
    reader->close();

    PrewarmedSource wrong;  // a warm that says the source is shorter than it is
    wrong.head = ResidentSpan(0, std::vector<std::uint8_t>(1000, 0));
    wrong.contentLength = 2000;
    store.store(wrong, url(server.url("/film.mp4")));
    auto d = testing::windowConfiguration(server.url("/film.mp4"));
    d.prewarmStore = &store;
    auto second = AVIOReader::make(d);
    second->open();
    EXPECT_TRUE(log.waitFor("[AVIOReader] pump the warm said 2000B, this connection says " +
                            std::to_string(std::filesystem::file_size(file)) +
                            "B; dropping the prewarmed bytes (#551)"));
    EXPECT_EQ(second->knownSize(), static_cast<std::int64_t>(std::filesystem::file_size(file)));
    second->close();
}

// A file replaced between the prewarm and the open (another size, or the same size with other
// bytes), from an origin with or without validators: the open uses the warm head only when the
// origin's answer shows it is of the file being opened (without validators: when the head's last
// 4 KiB, read again, are the same), else it reads the new file afresh. The new
// file's answers come a moment late, so reads of the head right after the open would be served
// from the warm bytes before the connection's answer could say they are stale.
TEST_F(PrewarmTest, AFileReplacedAfterItsPrewarmIsReadAsTheNewFileWholeOrAsTheWarmOneWhenUnchanged) {
    struct Version {
        std::shared_ptr<const LoopbackContent> content;
        LoopbackRangeOptions options;
    };
    struct Origin {
        std::mutex lock;
        Version version;
    };
    auto pattern = [](std::size_t size, unsigned seed) {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        return bytes;
    };
    auto validated = [](LoopbackRangeOptions o, std::optional<std::string> tag, std::optional<std::string> date) {
        o.entityTag = std::move(tag);
        o.lastModified = std::move(date);
        return o;
    };
    LoopbackRangeOptions late;
    late.delayBeforeHead = 300ms;
    struct Case {
        const char* name;
        std::size_t oldSize, newSize;
        std::optional<std::string> oldTag, newTag, oldDate, newDate;
        bool replaced;
    };
    const std::string monday = "Mon, 28 Dec 2026 10:00:00 GMT", tuesday = "Tue, 29 Dec 2026 10:00:00 GMT";
    const std::vector<Case> cases{
        {"no validator, another size", 600 * KiB, 700 * KiB, {}, {}, {}, {}, true},
        {"no validator, shorter than the head", 600 * KiB, 100 * KiB, {}, {}, {}, {}, true},
        {"no validator, the same size", 600 * KiB, 600 * KiB, {}, {}, {}, {}, true},
        {"entity tag, another size", 600 * KiB, 500 * KiB, "\"v1\"", "\"v2\"", {}, {}, true},
        {"entity tag, the same size", 600 * KiB, 600 * KiB, "\"v1\"", "\"v2\"", {}, {}, true},
        {"date alone, the same size", 600 * KiB, 600 * KiB, {}, {}, monday, tuesday, true},
        {"unchanged, no validator", 600 * KiB, 600 * KiB, {}, {}, {}, {}, false},
        {"unchanged, entity tag", 600 * KiB, 600 * KiB, "\"v1\"", "\"v1\"", {}, {}, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/replaced-" + std::to_string(index++) + ".bin";
        const std::string before = pattern(c.oldSize, 1), after = c.replaced ? pattern(c.newSize, 2) : before;
        auto origin = std::make_shared<Origin>();
        origin->version = {LoopbackContent::bytes(before), validated({}, c.oldTag, c.oldDate)};
        server.route(path, [origin](const LoopbackRequest& r) {
            Version v;
            {
                std::lock_guard guard(origin->lock);
                v = origin->version;
            }
            return LoopbackResponse::rangedContent(r, v.content, v.options);
        });
        ASSERT_TRUE(warm(server.url(path), 128 * KiB).isWarm());
        {
            std::lock_guard guard(origin->lock);
            origin->version = {LoopbackContent::bytes(after), validated(late, c.newTag, c.newDate)};
        }
        server.clearLog();
        const auto dropsBefore = log.count("; dropping the prewarmed bytes (#551)");
        auto config = testing::windowConfiguration(server.url(path));
        config.prewarmStore = &store;
        auto reader = AVIOReader::make(config);
        reader->open();
        const auto read = testing::readToEnd(*reader, 32 * 1024);
        EXPECT_EQ(read.size(), after.size());
        EXPECT_TRUE(read == std::vector<std::uint8_t>(after.begin(), after.end()));
        EXPECT_EQ(reader->knownSize(), static_cast<std::int64_t>(after.size()));
        EXPECT_FALSE(reader->sourceDefect()) << *reader->sourceDefect();
        const auto requests = server.requestsFor(path);
        ASSERT_FALSE(requests.empty());
        auto asked = [&](const std::string& prefix) {
            return std::count_if(requests.begin(), requests.end(), [&](const LoopbackRequest& r) {
                return r.header("Range").value_or("").rfind(prefix, 0) == 0;
            });
        };
        // Without a version to compare, the connection starts 4 KiB inside the warm head.
        const bool versioned = c.oldTag || c.oldDate;
        EXPECT_EQ(asked(versioned ? "bytes=131072-" : "bytes=126976-"), 1) << "the connection after the warm head";
        if (!versioned && c.replaced && c.oldSize == c.newSize) {
            EXPECT_TRUE(
                log.contains("[AVIOReader] pump the warm's bytes from 126976 differ from this connection's; "
                             "dropping the prewarmed bytes (#551)"))
                << log.dump();
        }
        if (c.replaced) {
            EXPECT_EQ(log.count("; dropping the prewarmed bytes (#551)"), dropsBefore + 1) << log.dump();
            EXPECT_GE(asked("bytes=0-"), 1) << "the new file was read from its start";
        } else {
            EXPECT_EQ(log.count("; dropping the prewarmed bytes (#551)"), dropsBefore);
            EXPECT_EQ(asked("bytes=0-"), 0) << "the warm head was used";
        }
        reader->close();
    }
}

// A reader taking over from an earlier reader of the source (a reopen) finds a warm of the version
// that reader read, and the file was replaced since: the warm is dropped, and the fresh open still
// holds the new file to the earlier reader's version, so the reopened stream fails rather than
// going on in another file.
TEST_F(PrewarmTest, AReopenWhoseWarmIsOfAReplacedFileKeepsTheEarlierReadersVersion) {
    auto options = std::make_shared<LoopbackRangeOptions>();
    options->entityTag = "\"v1\"";
    auto content = std::make_shared<std::shared_ptr<const LoopbackContent>>(LoopbackContent::generated(600 * KiB));
    auto lock = std::make_shared<std::mutex>();
    server.route("/reopened.bin", [options, content, lock](const LoopbackRequest& r) {
        std::lock_guard guard(*lock);
        return LoopbackResponse::rangedContent(r, *content, *options);
    });
    ASSERT_TRUE(warm(server.url("/reopened.bin"), 128 * KiB).isWarm());
    {
        std::lock_guard guard(*lock);
        options->entityTag = "\"v2\"";
        *content = LoopbackContent::bytes(std::string(600 * KiB, 'n'));
    }
    auto config = testing::windowConfiguration(server.url("/reopened.bin"));
    config.prewarmStore = &store;
    SourceContinuity earlier;
    earlier.validator = SourceValidator{"\"v1\"", std::nullopt};
    earlier.size = 600 * KiB;
    config.continuity = earlier;
    auto reader = AVIOReader::make(config);
    reader->open();
    EXPECT_TRUE(log.contains("the warm was of \"v1\", this connection is of \"v2\"; dropping the prewarmed bytes"))
        << log.dump();
    std::vector<std::uint8_t> buffer(4096);
    EXPECT_LT(reader->read(buffer.data(), 4096), 0);
    EXPECT_TRUE(reader->sourceDefect());
    reader->close();
}

// The first connection after the warm head gets no answer (the origin holds it), or an answer
// whose bytes the origin holds back (those the warm shares with the file, which a warm naming no
// version waits for): the open waits its 15 s on the reader's clock, then drops the warm and reads
// the file from its start.
TEST_F(PrewarmTest, AWarmWhoseFirstConnectionGetsNoAnswerIsDroppedAfterTheOpensWait) {
    struct Case {
        const char* name;
        bool answerHeld;  // else the answer comes and its body is held
        const char* why;
    };
    const Case cases[] = {
        {"no answer", true, "no answer within 15.0s"},
        {"no bytes", false, "the bytes it shares with the warm head did not come within 15.0s"},
    };
    const auto bytes = std::string(600 * KiB, 'w');
    auto content = LoopbackContent::bytes(bytes);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/held-" + std::to_string(index++) + ".bin";
        auto held = std::make_shared<LoopbackGate>();
        server.route(path, [content, held, answerHeld = c.answerHeld](const LoopbackRequest& r) {
            // The connection after the head waits (at most a minute) for the test's end.
            LoopbackRangeOptions options;
            if (r.header("Range").value_or("").rfind("bytes=126976-", 0) == 0) {
                if (answerHeld) {
                    held->waitOpen(60s);
                } else {
                    options.stallAfterBodyBytes = 0;
                    options.stallGate = held;
                }
            }
            return LoopbackResponse::rangedContent(r, content, options);
        });
        ASSERT_TRUE(warm(server.url(path), 128 * KiB).isWarm());
        platform::ManualClock clock;
        auto config = testing::windowConfiguration(server.url(path));
        config.prewarmStore = &store;
        config.clock = &clock;
        auto reader = AVIOReader::make(config);
        auto opening = std::async(std::launch::async, [&] { reader->open(); });
        const std::string line = "[AVIOReader] pump the warm went unconfirmed (" + std::string(c.why) +
                                 "); dropping the prewarmed bytes (#551)";
        // The clock moves in quarter seconds up to the open's wait's end and no further (the
        // connection's own watchdogs, at 20 s, would end it and give the open another reason); it
        // stands still until the connection after the head has been asked for, and the open's wait
        // counts from before that. An answer whose body is held must have reached the reader
        // first: the server has the request some time before the reader has its answer, and a
        // wait that ended without one says there was none.
        const auto openWaitEnd = clock.continuous() + 15s;
        const auto mayMove = [&] {
            return server.requestsFor(path).size() >= 2 &&
                   (c.answerHeld || reader->connectionAnswerStatus() == std::optional<int>(206));
        };
        const bool dropped = eventually([&] {
            if (log.contains(line)) return true;
            if (mayMove() && clock.continuous() < openWaitEnd) clock.advance(250ms);
            return false;
        });
        EXPECT_TRUE(dropped) << log.dump();
        EXPECT_TRUE(eventually([&] { return isReady(opening); }));
        opening.get();
        EXPECT_EQ(testing::readToEnd(*reader, 64 * 1024), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        reader->close();
        held->open();
    }
}

TEST_F(PrewarmTest, ARedirectedHeadSendsTheTailToTheTargetWithoutTheHeaders) {
    LoopbackHTTPServer cdn;
    const auto file = mp4Movie(false);
    auto content = LoopbackContent::file(file.string());
    cdn.route("/f.mp4", [content](const LoopbackRequest& r) { return LoopbackResponse::rangedContent(r, content); });
    // The handler holds the target's address, not the server, which goes before the fixture's.
    server.route("/film.mp4", [target = cdn.url("/f.mp4")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, target);
    });
    const std::map<std::string, std::string> headers{{"X-Emby-Token", "redirect-token-3"}};
    ASSERT_TRUE(warm(server.url("/film.mp4"), 65536, headers).isWarm());
    auto warmSource = store.takeWarmSource(url(server.url("/film.mp4")));
    ASSERT_TRUE(warmSource) << log.dump();
    EXPECT_EQ(warmSource->requestHeaders, headers);
    ASSERT_TRUE(warmSource->resolvedURL);
    EXPECT_EQ(warmSource->resolvedURL->absoluteString(), cdn.url("/f.mp4"));
    EXPECT_TRUE(warmSource->tail);
    for (const auto& r : cdn.requests()) EXPECT_FALSE(r.header("X-Emby-Token"));
    EXPECT_EQ(server.requestsFor("/film.mp4").size(), 1u);  // the tail went to the target directly
    EXPECT_TRUE(log.contains(", resolved to host=127.0.0.1 (#551)"));
}

TEST_F(PrewarmTest, OnePrewarmUsesTheNetworkAtATime) {
    const auto file = mp4Movie(true);
    auto content = LoopbackContent::file(file.string());
    using Steady = std::chrono::steady_clock;
    auto slowAsked = std::make_shared<std::atomic<Steady::rep>>(0);
    auto quickAsked = std::make_shared<std::atomic<Steady::rep>>(0);
    server.route("/slow.mp4", [content, slowAsked](const LoopbackRequest& r) {
        slowAsked->store(Steady::now().time_since_epoch().count());
        LoopbackRangeOptions o;
        o.delayBeforeHead = 300ms;
        return LoopbackResponse::rangedContent(r, content, o);
    });
    server.route("/quick.mp4", [content, quickAsked](const LoopbackRequest& r) {
        quickAsked->store(Steady::now().time_since_epoch().count());
        return LoopbackResponse::rangedContent(r, content);
    });
    auto first = platform::spawn(platform::sharedPool(), store.warm(url(server.url("/slow.mp4")), {}, 65536, budget));
    ASSERT_TRUE(varnu::testing::eventually([&] { return server.requestCount() == 1; }));
    auto second = runTask(store.warm(url(server.url("/quick.mp4")), {}, 65536, budget));
    EXPECT_TRUE(second.isWarm());
    // The second's head went out only after the first had its answer, which the origin held 300 ms.
    EXPECT_GE(Steady::duration(quickAsked->load() - slowAsked->load()), 300ms);
    ASSERT_TRUE(varnu::testing::eventually([&] { return first.isFinished(); }));
    EXPECT_TRUE(first.result().isWarm());
    auto order = server.requests();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].path, "/slow.mp4");
}

}  // namespace
}  // namespace halvex
