// The HTTP byte source against origins that break a file: one cut short of the size it declares
// (hanging up, holding the connection open, or refusing ranges past the cut), one whose file is
// replaced between two connections, one that answers server errors for a while at the start, and
// a reader that takes over what an earlier reader of the same source learnt. Waits and back-offs
// run on a ManualClock against real loopback origins.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/AVIOReaderError.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"
#include "tests/support/core/AtScopeEnd.h"

extern "C" {
#include <libavutil/error.h>
}

namespace halvex {
namespace avio_reader_broken_origin_tests {

using namespace std::chrono_literals;
using namespace halvex::testing;

constexpr std::int64_t kCut = 3 * MiB;
const std::string kCutRange = "bytes=3145728-";

class AVIOReaderBrokenOriginTest : public ::testing::Test {
protected:
    void TearDown() override {
        gate->open();  // release every held body before the origin stops
        server.stop();
    }

    AVIOReader::Configuration configuration() {
        auto c = windowConfiguration(server.url("/m"));
        c.clock = &clock;
        return c;
    }
    std::size_t requestsFrom(const std::string& rangePrefix) {
        std::size_t n = 0;
        for (const auto& r : server.requestsFor("/m")) n += r.header("Range").value_or("").rfind(rangePrefix, 0) == 0;
        return n;
    }
    // Moves the clock in steps of at most 250 ms until `done`. A request that has just reached the origin gets
    // its answer's head in real time before the clock goes on (`heads` counts the heads written),
    // so a silence the reader sees is the origin's, not the test's.
    bool driveClock(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        std::size_t seen = 0;
        return eventually(
            [&] {
                if (done()) return true;
                const std::size_t now = server.requestCount();
                if (now != seen) {
                    seen = now;
                    eventually([&] { return heads.load() >= now; }, 5s);
                    stillTrueAfter([] { return true; }, 50ms);  // the head crosses the socket
                    return false;
                }
                // Time moves only toward what waits on it and never past the next deadline in one
                // step, so a reader that is busy in real time (reconnecting under load) does not see
                // its next wait's time run before it has begun it.
                const auto next = clock.nextDeadline();
                const auto at = clock.continuous();
                if (next) clock.advanceTo(std::min(std::max(*next, at), at + 250ms));
                return false;
            },
            limit);
    }
    // Moves the clock only while the reader waits on it: each line naming a wait (a reconnect line is
    // written just before its back-off starts) grants 10 s of clock time in 250 ms steps at least
    // 10 ms of real time apart.
    template <class Future>
    bool driveBackoffs(const Future& pending, const std::vector<std::string>& waitLines) {
        return grantingBackoffs(
            clock, [&] { return isReady(pending); },
            [&] {
                std::size_t lines = 0;
                for (const auto& line : waitLines) lines += log.count(line);
                return lines;
            });
    }
    // A fresh log, and the file served at "/m" with the options `shape` gives a request (a held
    // body waits on the gate for two minutes at most), each answer's head counted.
    void serveTheFile(const std::function<void(const LoopbackRequest&, LoopbackRangeOptions&)>& shape) {
        server.clearLog();
        heads = 0;
        server.route("/m", [this, shape](const LoopbackRequest& r) {
            LoopbackRangeOptions options;
            options.stallGate = gate;
            options.stallLimit = 120s;
            shape(r, options);
            return counted(LoopbackResponse::rangedContent(r, content, options));
        });
    }
    // Reads from the start to the cut in reads of up to a mebibyte, the clock driven for each.
    void readToTheCut(const std::shared_ptr<AVIOReader>& reader, std::vector<std::uint8_t>& buffer,
                      std::vector<std::uint8_t>& bytes) {
        while (static_cast<std::int64_t>(bytes.size()) < kCut) {
            auto pending = readAsync(reader, buffer.data(), MiB);
            ASSERT_TRUE(driveClock([&] { return isReady(pending); })) << log.dump();
            const std::int32_t n = pending.get();
            ASSERT_GT(n, 0) << log.dump();
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    // A thousand bytes from the first mebibyte on read as they are.
    static void expectTheFirstMebibyteReads(AVIOReader& reader, std::vector<std::uint8_t>& buffer) {
        ASSERT_EQ(reader.seek(MiB, SEEK_SET), MiB);
        EXPECT_EQ(reader.read(buffer.data(), 1000), 1000);
        EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + 1000}, MiB));
    }
    // The reader closed and every held body let go: the next case starts with a closed gate.
    void endCase(AVIOReader& reader) {
        reader.close();
        gate->open();
        gate = std::make_shared<LoopbackGate>();
    }
    // The route's answer with its head counted when it is written.
    LoopbackResponse counted(LoopbackResponse response) {
        if (!response.stream) {
            heads += 1;  // a head alone, written at once
            return response;
        }
        auto body = std::move(response.stream);
        response.stream = [this, body](varnu::testing::LoopbackBodyWriter& writer) {
            heads += 1;
            body(writer);
        };
        return response;
    }

    platform::ManualClock clock;
    // What the routes read comes before the origin, so that it stops before that goes; a route's
    // own state is shared with it (captured by value): a request on its way as a body or a case
    // ended still reaches its route.
    std::shared_ptr<const LoopbackContent> content = LoopbackContent::generated(4 * MiB);
    std::shared_ptr<LoopbackGate> gate = std::make_shared<LoopbackGate>();
    std::atomic<std::size_t> heads{0};
    LoopbackHTTPServer server;
    ReaderLog log;
};

TEST_F(AVIOReaderBrokenOriginTest, AFileCutShortOfItsSizeFailsAtTheCutAfterOneLookThere) {
    struct Case {
        std::string name;
        bool hold;    // the origin keeps the connection open at the cut
        bool refuse;  // ranges from the cut on get 416
    };
    // (An origin that holds the connection open at the cut is a silent origin until it gives up:
    // AnOriginSilentForMinutesPlaysOnWhenItSendsAgainAndFailsAsSilentWhenItNeverDoes.)
    for (const Case& c : {Case{"hanging up", false, false}, Case{"416", false, true}}) {
        SCOPED_TRACE(c.name);
        serveTheFile([c](const LoopbackRequest&, LoopbackRangeOptions& options) {
            options.cutAt = kCut;
            options.holdAtCut = c.hold;
            options.refuseRangesPastCut = c.refuse;
        });
        auto reader = AVIOReader::make(configuration());
        reader->open();
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> buffer(MiB);
        ASSERT_NO_FATAL_FAILURE(readToTheCut(reader, buffer, bytes));
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(kCut));
        EXPECT_TRUE(matchesGenerated(bytes, 0));
        // Timed from the read past the cut: the reads before it run in real time while the drive
        // moves the clock, so on a loaded machine they alone can pass a stall wait.
        const auto started = clock.continuous();
        auto pending = readAsync(reader, buffer.data(), 1000);
        ASSERT_TRUE(driveClock([&] { return isReady(pending); })) << log.dump();
        EXPECT_EQ(pending.get(), -1);
        EXPECT_EQ(reader->sourceDefect(), "the origin sends nothing from byte 3145728 of the 4194304 it declared");
        EXPECT_TRUE(
            log.contains("[AVIOReader] pump the origin's bytes end at offset 3145728, short of the 4194304 it "
                         "declared"))
            << log.dump();
        // The connection that stopped at the cut, then one look there: no round of back-offs.
        EXPECT_EQ(requestsFrom(kCutRange), 1u) << log.dump();
        EXPECT_FALSE(log.contains("reconnect exhausted")) << log.dump();
        // A round of back-offs would take 15 s of the clock. The drive moves time toward any
        // deadline while the reader works in real time, so under load it may also reach a
        // connection's 5 s first-byte report, a timer that only writes a line.
        EXPECT_LT(clock.continuous() - started, 6s) << log.dump();
        // What lies before the cut still reads.
        expectTheFirstMebibyteReads(*reader, buffer);
        endCase(*reader);
    }
}

// An origin that stops sending with its connection open is slow, not short: each 20 s of silence
// is a stall the reader reconnects after, and an origin that sends again (here after 70 s, past two
// stalls) plays on from where it stopped. One that never does fails the read once the stalls have
// made no progress thirteen times, as a defect of the source (the film ends with it, not as if it
// had reached its end).
TEST_F(AVIOReaderBrokenOriginTest, AnOriginSilentForMinutesPlaysOnWhenItSendsAgainAndFailsAsSilentWhenItNeverDoes) {
    struct Case {
        std::string name;
        std::optional<std::chrono::seconds> sendsAgainAfter;
    };
    for (const Case& c : {Case{"sends again after 70 s", 70s}, Case{"never sends again", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        serveTheFile([c](const LoopbackRequest& r, LoopbackRangeOptions& options) {
            if (c.sendsAgainAfter) {
                // Every answer stops at the cut (one from the cut on at once) until the gate opens.
                std::uint64_t start = 0;
                const std::string range = r.header("Range").value_or("");
                if (range.rfind("bytes=", 0) == 0 && range.size() > 6 && range[6] != '-')
                    start = std::stoull(range.substr(6));
                options.stallAfterBodyBytes = start < static_cast<std::uint64_t>(kCut) ? kCut - start : 0;
            } else {
                options.cutAt = kCut;
                options.holdAtCut = true;
            }
        });
        auto reader = AVIOReader::make(configuration());
        reader->open();
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> buffer(MiB);
        ASSERT_NO_FATAL_FAILURE(readToTheCut(reader, buffer, bytes));
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kCut));
        const auto silentFrom = clock.continuous();
        auto pending = readAsync(reader, buffer.data(), 1000);
        ASSERT_TRUE(driveClock(
            [&] {
                if (c.sendsAgainAfter && clock.continuous() - silentFrom >= *c.sendsAgainAfter) gate->open();
                return isReady(pending);
            },
            90s))
            << log.dump();
        const std::int32_t n = pending.get();
        const auto silence = clock.continuous() - silentFrom;
        if (c.sendsAgainAfter) {
            ASSERT_EQ(n, 1000) << log.dump();
            EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + 1000}, kCut));
            EXPECT_FALSE(reader->sourceDefect()) << *reader->sourceDefect();
            EXPECT_GE(silence, *c.sendsAgainAfter);
            // Past two stalls, each followed by a reconnect at the cut. Counted where the reader
            // starts its connections: a request it gives up on while it is still on its way (the
            // clock runs much faster than a loaded machine sends) may never reach the origin.
            const auto lines = log.lines();
            EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& line) {
                                        return line.find("pump conn start gen=") != std::string::npos &&
                                               line.find(" offset=" + std::to_string(kCut) + " ") != std::string::npos;
                                    }),
                      3)
                << log.dump();
            EXPECT_FALSE(log.contains("short of the")) << log.dump();
            // And on to the end.
            std::int64_t total = kCut + 1000;
            while (true) {
                auto next = readAsync(reader, buffer.data(), MiB);
                ASSERT_TRUE(driveClock([&] { return isReady(next); })) << log.dump();
                const std::int32_t more = next.get();
                if (more <= 0) break;
                total += more;
            }
            EXPECT_EQ(total, 4 * MiB);
        } else {
            EXPECT_EQ(n, -1) << log.dump();
            EXPECT_EQ(reader->sourceDefect(), "the origin sent nothing from byte 3145728 through 13 reconnects");
            EXPECT_TRUE(
                log.contains("[AVIOReader] pump the origin sent nothing from offset 3145728 through 13 reconnects; "
                             "reads from there fail"))
                << log.dump();
            EXPECT_FALSE(log.contains("short of the")) << log.dump();
            EXPECT_EQ(requestsFrom(kCutRange), 13u) << log.dump();
            // Thirteen stalls of 20 s and the back-offs between them: minutes, not the 40 s of two.
            EXPECT_GT(silence, 260s);
            // What lies before the silence still reads.
            expectTheFirstMebibyteReads(*reader, buffer);
        }
        endCase(*reader);
    }
}

// An origin that goes silent in the middle of a read: the read gives the bytes that came (a short
// read, within a moment of the clock and long before a stall counts), the next one waits, and once
// the origin sends again the film reads on from there to its end. Over a data task and over a held
// connection, whose bytes come by different paths.
TEST_F(AVIOReaderBrokenOriginTest, AnOriginSilentInTheMiddleOfAReadGivesTheBytesThatCame) {
    constexpr std::int64_t kSilentAt = 2 * MiB + 300000;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held connection" : "data task");
        serveTheFile([&](const LoopbackRequest& r, LoopbackRangeOptions& options) {
            std::uint64_t start = 0;
            const std::string range = r.header("Range").value_or("");
            if (range.rfind("bytes=", 0) == 0 && range.size() > 6 && range[6] != '-')
                start = std::stoull(range.substr(6));
            options.stallAfterBodyBytes = start < static_cast<std::uint64_t>(kSilentAt) ? kSilentAt - start : 0;
            options.pieceSize = 64 * KiB;
        });
        auto configured = configuration();
        configured.heldConnectionEnabled = held;
        auto reader = AVIOReader::make(configured);
        reader->open();
        std::vector<std::uint8_t> buffer(MiB);
        std::int64_t read = 0;
        // The clock stands while the first two mebibytes are read: their bytes come in real time. A
        // clock driven toward the next deadline here ran toward the silence's 20 s from the last
        // byte that came, for as long as a loaded machine took over these reads, and the silence
        // could count before the read below was even asked.
        while (read < 2 * MiB) {
            auto pending = readAsync(reader, buffer.data(), static_cast<std::int32_t>(std::min(MiB, 2 * MiB - read)));
            ASSERT_TRUE(eventually([&] { return isReady(pending); }, 60s)) << log.dump();
            const std::int32_t n = pending.get();
            ASSERT_GT(n, 0) << log.dump();
            ASSERT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + n}, read));
            read += n;
        }
        ASSERT_EQ(read, 2 * MiB);
        // Every byte the origin sends before its silence has reached the reader (in real time,
        // the clock standing).
        ASSERT_TRUE(eventually([&] { return reader->windowState().bytesAhead == kSilentAt - 2 * MiB; }, 10s));

        // The clock goes on slowly here (100 ms at least 20 ms of real time apart), so that what it
        // shows when the read returns is the reader's wait, not the time the read took to be scheduled.
        const auto asked = clock.continuous();
        auto pending = readAsync(reader, buffer.data(), MiB);
        auto lastStep = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually(
            [&] {
                if (isReady(pending)) return true;
                if (std::chrono::steady_clock::now() - lastStep >= 20ms) {
                    clock.advance(100ms);
                    lastStep = std::chrono::steady_clock::now();
                }
                return false;
            },
            60s))
            << log.dump();
        const std::int32_t n = pending.get();
        ASSERT_EQ(n, kSilentAt - 2 * MiB) << log.dump();
        EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + n}, 2 * MiB));
        // Within the moment a read gathers, long before the silence counts (20 s) or is asked again.
        EXPECT_LT(clock.continuous() - asked, 10s);
        EXPECT_EQ(requestsFrom("bytes=" + std::to_string(kSilentAt) + "-"), 0u) << log.dump();

        // Nothing more comes: the next read waits (through the silence and a reconnect there), not an end.
        const auto silentFrom = clock.continuous();
        auto next = readAsync(reader, buffer.data(), MiB);
        const std::string askedAgain = "bytes=" + std::to_string(kSilentAt) + "-";
        ASSERT_TRUE(driveClock([&] {
            return isReady(next) || (requestsFrom(askedAgain) >= 1 && clock.continuous() - silentFrom >= 30s);
        })) << log.dump();
        EXPECT_FALSE(isReady(next)) << log.dump();
        gate->open();
        ASSERT_TRUE(driveClock([&] { return isReady(next); })) << log.dump();
        const std::int32_t more = next.get();
        ASSERT_GT(more, 0) << log.dump();
        EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + more}, kSilentAt));
        std::int64_t total = kSilentAt + more;
        for (;;) {
            auto rest = readAsync(reader, buffer.data(), MiB);
            ASSERT_TRUE(driveClock([&] { return isReady(rest); })) << log.dump();
            const std::int32_t got = rest.get();
            if (got <= 0) {
                EXPECT_EQ(got, AVERROR_EOF);
                break;
            }
            ASSERT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + got}, total));
            total += got;
        }
        EXPECT_EQ(total, 4 * MiB);
        EXPECT_FALSE(reader->sourceDefect());
        endCase(*reader);
    }
}

TEST_F(AVIOReaderBrokenOriginTest, AFileReplacedBetweenTwoConnectionsIsNeverSplicedIntoTheFirst) {
    // The replacement: another film of the same size (other bytes), or of another size.
    const auto other = LoopbackContent::bytes(std::string(4 * MiB, 'b'));
    const auto otherSize = LoopbackContent::generated(5 * MiB);
    const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
    struct Case {
        std::string name;
        bool entityTags;
        bool dates;
        bool ignoreIfRange;
        bool held;
        std::optional<std::string> ifRange;  // what the resumed request carries
        std::string why;
    };
    const Case cases[] = {
        {"entity tag, If-Range honoured", true, false, false, false, "\"a\"",
         "its validator changed from \"a\" to \"b\" (HTTP 200 for offset "},
        {"entity tag, If-Range ignored", true, false, true, false, "\"a\"",
         "its validator changed from \"a\" to \"b\" (HTTP 206 for offset "},
        {"entity tag, held connection", true, false, false, true, "\"a\"",
         "its validator changed from \"a\" to \"b\" (HTTP 200 for offset "},
        {"modification date", false, true, false, false, date,
         "its validator changed from " + date + " to Wed, 02 Dec 2026 10:00:00 GMT (HTTP 200 for offset "},
        {"no validator, another size", false, false, false, false, std::nullopt,
         "its size changed from 4194304 to 5242880 (HTTP 206 for offset "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        auto first = std::make_shared<std::atomic<bool>>(true);
        server.route("/m", [this, first, c, date, other, otherSize](const LoopbackRequest& r) {
            // The first connection and the tail are of the file opened; every later answer of the other.
            const std::string range = r.header("Range").value_or("");
            const bool tail = range == "bytes=-65536";
            const bool original = tail || (range.rfind("bytes=0-", 0) == 0 && first->exchange(false));
            LoopbackRangeOptions options;
            if (c.entityTags) options.entityTag = original ? "\"a\"" : "\"b\"";
            if (c.dates) options.lastModified = original ? date : "Wed, 02 Dec 2026 10:00:00 GMT";
            options.ignoreIfRange = c.ignoreIfRange;
            if (original) {
                if (!tail) options.hangUpAfterBodyBytes = MiB;
                return LoopbackResponse::rangedContent(r, content, options);
            }
            return LoopbackResponse::rangedContent(r, c.entityTags || c.dates ? other : otherSize, options);
        });
        auto configured = configuration();
        configured.heldConnectionEnabled = c.held;
        auto reader = AVIOReader::make(configured);
        reader->open();
        // What the first connection delivered before it hung up (a hang-up loses what the socket
        // held unread), every byte of the file opened, then a failure: never a byte of the other
        // file, and no end of file either.
        const auto bytes = readToEnd(*reader, 300000);
        ASSERT_GT(bytes.size(), 0u);
        EXPECT_LE(bytes.size(), static_cast<std::size_t>(MiB));
        EXPECT_TRUE(matchesGenerated(bytes, 0));
        std::vector<std::uint8_t> buffer(1000);
        EXPECT_EQ(reader->read(buffer.data(), 1000), -1);
        EXPECT_EQ(reader->sourceDefect(),
                  "the origin's file changed while it was read (it is no longer the version opened)");
        const std::string resumedAt = std::to_string(bytes.size());
        EXPECT_TRUE(log.contains("[AVIOReader] pump the source changed while it was read: " + c.why + resumedAt +
                                 "); its bytes are dropped and reads fail"))
            << log.dump();
        std::size_t resumed = 0;
        for (const auto& r : server.requestsFor("/m")) {
            if (r.header("Range").value_or("").rfind("bytes=" + resumedAt + "-", 0) != 0) continue;
            EXPECT_EQ(r.header("If-Range"), c.ifRange);
            ++resumed;
        }
        EXPECT_EQ(resumed, 1u);  // one look at the other file, no retries
        reader->close();
    }
}

TEST_F(AVIOReaderBrokenOriginTest, ServerErrorsAtTheStartAreRetriedAsMidFile) {
    struct Case {
        std::string name;
        int status;
        std::optional<std::string> retryAfter;
        std::string line;  // the first reconnect's
    };
    const Case cases[] = {
        {"500", 500, std::nullopt,
         "[AVIOReader] pump conn ended at offset 0 status=500, reconnecting (streak=1 retryAfter=0.0s)"},
        {"503 with Retry-After", 503, "2",
         "[AVIOReader] pump conn ended at offset 0 status=503, reconnecting (streak=1 retryAfter=2.0s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        auto refusals = std::make_shared<std::atomic<int>>(3);
        server.route("/m", [&, refusals, status = c.status, retryAfter = c.retryAfter](const LoopbackRequest& r) {
            if (refusals->load() > 0 && r.header("Range").value_or("").rfind("bytes=0-", 0) == 0) {
                *refusals -= 1;
                LoopbackResponse refused = LoopbackResponse::text(status, "busy");
                if (retryAfter) refused.header("Retry-After", *retryAfter);
                return refused;
            }
            return LoopbackResponse::rangedContent(r, content);
        });
        auto reader = AVIOReader::make(configuration());
        auto opening = std::async(std::launch::async, [&] { reader->open(); });
        // The open waits on the clock, and its future for the open: a failed assertion closes the
        // reader first, which ends the open.
        const varnu::testing::AtScopeEnd openEnds([&] { reader->close(); });
        ASSERT_TRUE(driveBackoffs(opening, {"status=" + std::to_string(c.status) + ", reconnecting"})) << log.dump();
        opening.get();
        EXPECT_TRUE(log.contains(c.line)) << log.dump();
        EXPECT_TRUE(log.contains("status=" + std::to_string(c.status) + ", reconnecting (streak=3 ")) << log.dump();
        EXPECT_FALSE(log.contains("falling back to probe"));
        EXPECT_EQ(reader->knownSize(), 4 * MiB);
        const auto bytes = readToEnd(*reader);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(4 * MiB));
        EXPECT_TRUE(matchesGenerated(bytes, 0));
        reader->close();
    }

    // An origin that keeps failing is given up after the mid-file budget, and the open fails typed.
    server.clearLog();
    // (Another path: the size learnt above for /m would be remembered and spare the open its failure.)
    server.route("/down", [&](const LoopbackRequest&) { return LoopbackResponse::text(500, "down"); });
    auto c = configuration();
    c.url = *platform::URL::parse(server.url("/down"));
    auto reader = AVIOReader::make(c);
    std::optional<AVIOReaderError> failure;
    auto opening = std::async(std::launch::async, [&] {
        try {
            reader->open();
        } catch (const AVIOReaderError& error) {
            failure = error;
        }
    });
    const varnu::testing::AtScopeEnd openEnds([&] { reader->close(); });
    // The back-offs, then the size probes' stagger and the streaming GET's wait after the give-up.
    ASSERT_TRUE(driveBackoffs(opening, {"status=500, reconnecting", "reconnect exhausted"})) << log.dump();
    opening.get();
    EXPECT_EQ(failure, AVIOReaderError::httpStatus(500)) << log.dump();
    EXPECT_EQ(log.count("[AVIOReader] pump conn ended at offset 0 status=500, reconnecting"), 3u + 12u) << log.dump();
    EXPECT_TRUE(log.contains("[AVIOReader] pump reconnect exhausted at offset 0 status=500 (13 unproductive)"));
}

// A file gone between the size probe and the read, behind an origin whose error page comes in
// pieces and never ends: a read in chunks fails at the answer's head, asking once, without waiting
// the body out (until the fetch's time-out, then again), and the origin sees the reader leave.
TEST_F(AVIOReaderBrokenOriginTest, AChunkAnsweredWithAnEndlessErrorBodyFailsAtTheAnswersHead) {
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        server.clearLog();
        auto left = std::make_shared<std::atomic<bool>>(false);
        auto held = gate;
        server.route("/m", [this, status, left, held](const LoopbackRequest& r) {
            const auto range = r.header("Range").value_or("");
            if (r.method == "HEAD" || range == "bytes=0-0" || range == "bytes=0-1") {
                return LoopbackResponse::rangedContent(r, content);  // the probes learn the size
            }
            LoopbackResponse gone = LoopbackResponse::text(status, "");
            gone.framing = LoopbackResponse::Framing::chunked;
            gone.stream = [left, held](varnu::testing::LoopbackBodyWriter& w) {
                const std::string piece(1024, 'e');
                while (w.write(piece)) {
                    if (held->waitOpen(50ms)) break;
                }
                *left = true;
            };
            return gone;
        });
        auto c = windowConfiguration(server.url("/m"));
        c.prefetchEnabled = false;  // chunk reads
        auto reader = AVIOReader::make(c);
        reader->open();
        ASSERT_EQ(reader->knownSize(), 4 * MiB) << log.dump();
        std::vector<std::uint8_t> buffer(64 * 1024);
        auto pending = readAsync(reader, buffer.data(), 64 * 1024);
        const bool prompt = eventually([&] { return isReady(pending); }, 10s);
        if (!prompt) reader->cancel();  // the waiting read ends now rather than at its time-outs
        ASSERT_TRUE(prompt) << "the read waited for the error's body";
        EXPECT_LT(pending.get(), 0);
        EXPECT_TRUE(eventually([&] { return left->load(); })) << "the reader hung up on the body";
        EXPECT_TRUE(log.contains("chunk fetch got HTTP " + std::to_string(status) + " at offset 0")) << log.dump();
        endCase(*reader);
    }
}

TEST_F(AVIOReaderBrokenOriginTest, AReopenedReaderTakesOverTheVersionAndTheCutOfTheReaderBefore) {
    // Hanging up at the cut (an origin that holds its connection open there is a silent one); the
    // first reader's connection waits at 2 MiB, so that it has not reached the cut when it hands on.
    auto firstReader = std::make_shared<std::atomic<bool>>(true);
    server.route("/m", [this, firstReader](const LoopbackRequest& r) {
        LoopbackRangeOptions options;
        options.entityTag = "\"a\"";
        options.cutAt = kCut;
        if (*firstReader) {
            std::uint64_t start = 0;
            const std::string range = r.header("Range").value_or("");
            if (range.rfind("bytes=", 0) == 0 && range.size() > 6 && range[6] != '-')
                start = std::stoull(range.substr(6));
            options.stallAfterBodyBytes = start < 2 * static_cast<std::uint64_t>(MiB) ? 2 * MiB - start : 0;
            options.stallGate = gate;
            options.stallLimit = 120s;
        }
        return counted(LoopbackResponse::rangedContent(r, content, options));
    });
    // What the first reader hands on: the version, the size, and nothing about a cut yet.
    auto first = AVIOReader::make(configuration());
    first->open();
    std::vector<std::uint8_t> buffer(MiB);
    ASSERT_EQ(first->read(buffer.data(), MiB), MiB);
    const auto handedOn = first->sourceContinuity();
    ASSERT_TRUE(handedOn);
    ASSERT_TRUE(handedOn->validator);
    EXPECT_EQ(handedOn->validator->entityTag, "\"a\"");
    EXPECT_EQ(handedOn->size, 4 * MiB);
    EXPECT_EQ(handedOn->lastEndingOffset, -1);
    // The first reader's tail prefetch, sent as it opened (before it knew the version), reaches the
    // origin on its own time: it is heard before the log is cleared for the next reader's requests.
    ASSERT_TRUE(eventually([&] { return requestsFrom("bytes=-65536") > 0; }));
    first->close();
    *firstReader = false;

    // A reader that was told where the bytes stopped once: the first stop of its own there is the
    // second, and it never asks there again.
    server.clearLog();
    heads = 0;
    auto c = configuration();
    c.continuity = SourceContinuity{handedOn->validator, 4 * MiB, kCut};
    auto reader = AVIOReader::make(c);
    reader->open();
    EXPECT_EQ(server.requestsFor("/m").front().header("If-Range"), "\"a\"");  // its first request knows the version
    std::int64_t read = 0;
    std::int32_t n = 0;
    while (true) {
        auto pending = readAsync(reader, buffer.data(), MiB);
        ASSERT_TRUE(driveClock([&] { return isReady(pending); })) << log.dump();
        n = pending.get();
        if (n <= 0) break;
        read += n;
    }
    EXPECT_EQ(read, kCut);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(reader->sourceDefect(), "the origin sends nothing from byte 3145728 of the 4194304 it declared");
    // At most the one connection that starts at the cut (when the hang-up lost the last bytes before
    // it): that stop is the second, so no look follows it (a reader without the hand-on takes one).
    EXPECT_LE(requestsFrom(kCutRange), 1u) << log.dump();
    reader->close();
}

}  // namespace avio_reader_broken_origin_tests
}  // namespace halvex
