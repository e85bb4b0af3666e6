// The catalog directory at its largest: a directory of 100,000 works (made here, in chunks of 1,000
// works) is installed the way the sync flow installs it, then the queries the directory runs are
// timed through MobileDirectoryDatabase and, on the same file in the same run, as the same SQL
// through the sqlite3 command. Goal: the directory within 1.2x of the sqlite3 command.
// Usage: CatalogDirectoryBench [works] [lookups]
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryManifest.h"
#include "tests/support/catalog/DirectoryFixtures.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace varnu;
using namespace varnu::testing;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs `script` through the sqlite3 command on `file` (read-only, output discarded) and returns the
// wall time of the whole command.
double viaSQLiteCommand(const std::filesystem::path& file, const std::filesystem::path& script) {
    // The clock covers the shell, the start of sqlite3, opening the file and parsing the script,
    // so this side pays for a new process on each call while the directory side works on a
    // database that is already open.
    auto start = Clock::now();
    ProcessOptions options;
    // The shell is there for the redirections. With -bail sqlite3 stops at the first failing
    // statement and exits non-zero, so a broken script ends the run below instead of passing for a
    // fast one.
    auto result = runProcess({"sh", "-c", "sqlite3 -readonly -bail '" + file.string() + "' < '" + script.string() + "' > /dev/null"}, options);
    double seconds = secondsSince(start);
    if (result.exitCode != 0) {
        std::fprintf(stderr, "sqlite3 failed (%d)\n", result.exitCode);
        std::exit(1);
    }
    return seconds;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }  // our own ids: no quotes inside

}  // namespace

int main(int argc, char** argv) {
    const std::size_t workCount = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    const std::size_t lookupCount = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20'000;
    // Checked before the fixture is made, so a machine without the command fails at once rather
    // than after the slow part.
    if (!programAvailable("sqlite3")) {
        std::fprintf(stderr, "the sqlite3 command is missing (scripts/packages.d)\n");
        return 1;
    }

    ScratchDirectory scratch{"catalog-bench"};
    const EmbySession session{"https://emby.example/emby", "token", "user-1", "Member", "device-1"};
    const std::vector<std::string> roots{"lib-a", "lib-b"};
    const std::string serverKey = fixtureServerKey();

    auto made = Clock::now();
    DirectoryFixture fixture = makeDirectory(numberedWorks(workCount, 300), 1000);
    std::printf("directory of %zu works in %zu chunks made in %.2f s\n", workCount, fixture.chunks.size(), secondsSince(made));

    // --- Installation, step by step as the sync flow does it --------------------------------
    MobileDirectoryDatabase database(scratch.path() / "directory");
    platform::blockingWait(database.open(session, serverKey, roots, true, {}, false));
    // Computed before installStart, so the cost of collecting the digests counts in none of the
    // install figures.
    const auto digests = fixture.digests();
    double validateSeconds = 0, decodeSeconds = 0, insertSeconds = 0, activateSeconds = 0;
    // The total runs from here to the end of activation and includes the hasBlob call, which has
    // no figure of its own; the four printed parts therefore add up to less than the total.
    auto installStart = Clock::now();
    auto step = Clock::now();
    MobileDirectoryManifest manifest = MobileDirectoryManifest::decode(fixture.manifest);
    manifest.validate(fixture.serverKey, fixture.knownItemIDs);
    validateSeconds = secondsSince(step);
    // Asked while nothing has been inserted yet. The answer is only counted for the report: the
    // loop below stores every chunk whatever it says.
    auto missing = platform::blockingWait(database.hasBlob(session, manifest));
    // Chunk bytes and manifest entries are paired by index, so fixture.chunks must keep the
    // manifest's order.
    for (std::size_t i = 0; i < manifest.chunks.size(); ++i) {
        step = Clock::now();
        auto records = MobileDirectoryManifest::Chunk::decodeParts(fixture.chunks[i], manifest.chunks[i].sha256);
        decodeSeconds += secondsSince(step);
        step = Clock::now();
        // The wait ends before the next chunk is decoded, so decode and store times never overlap
        // and can be summed separately.
        platform::blockingWait(database.insertBlobs(std::move(records), session, digests));
        insertSeconds += secondsSince(step);
    }
    step = Clock::now();
    // Comes after the last insert: the lookups join active to blobs by digest, so an active work
    // needs its blob stored to be found.
    platform::blockingWait(database.activate(manifest, session, roots));
    activateSeconds = secondsSince(step);
    const double installSeconds = secondsSince(installStart);
    std::printf("install: %.2f s (%.0f works/s): manifest check %.2f s, chunk decode %.2f s, store %.2f s, activate %.2f s; %zu missing at start\n",
                installSeconds, static_cast<double>(workCount) / installSeconds, validateSeconds, decodeSeconds, insertSeconds,
                activateSeconds, missing.size());

    // --- Queries --------------------------------------------------------------------------------
    std::mt19937 random(7);
    // Both ends are inclusive, giving w0 to w99999 by default. The generator's fixed seed makes
    // runs with the same counts ask for the same ids.
    std::uniform_int_distribution<std::size_t> pick(0, workCount - 1);
    std::vector<std::string> workIDs, itemIDs;
    for (std::size_t i = 0; i < lookupCount; ++i) {
        workIDs.push_back("w" + std::to_string(pick(random)));
        // A separate draw, so the two lists name different works at the same index. The -b suffix
        // makes an item id, which the SQL resolves through aliases, as w42-b to its work.
        itemIDs.push_back("w" + std::to_string(pick(random)) + "-b");
    }
    // The name is derived from the same server key, user and roots that open() received; with any
    // other values sqlite3 would read a different file from the one just installed.
    const std::filesystem::path file =
        scratch.path() / "directory" / (MobileDirectoryDatabase::fileName(serverKey, session.userID, roots) + ".sqlite");
    const std::string scopeQuery = "SELECT value FROM metadata WHERE key='scope';\n";
    auto lookupScript = [&](const std::vector<std::string>& ids) {
        std::string sql = ".output /dev/null\n";
        for (const auto& id : ids) {
            sql += scopeQuery;
            // A work id matches a.work directly, while an item id needs the subquery to find its
            // work first. One statement serves both lists.
            sql += "SELECT b.body,a.digest FROM active a JOIN blobs b ON a.digest=b.digest WHERE a.work=" + quoted(id) +
                   " OR a.work=(SELECT work FROM aliases WHERE item=" + quoted(id) + ");\n";
        }
        return sql;
    };

    // One row of the report: ours and sql must do the same work for the ratio to mean anything.
    // The count is only printed, so it has to be kept in step with both by hand.
    struct Query {
        const char* name;
        std::size_t count;
        std::function<void()> ours;
        std::string sql;
    };
    std::vector<Query> queries;
    auto lookups = [&](const std::vector<std::string>& ids) {
        // Capturing ids by reference binds to the caller's vector, not to the parameter, so the
        // closure stays valid after lookups returns as long as that vector lives. Passing a
        // temporary would leave it dangling.
        return [&database, &session, &roots, &serverKey, &ids] {
            platform::blockingWait([](MobileDirectoryDatabase& db, const EmbySession& s, const std::vector<std::string>& list,
                                      const std::string& key, const std::vector<std::string>& r) -> platform::Task<void> {
                // The whole list runs inside one blockingWait, so the cost of entering and leaving
                // the coroutine is spread over all lookups instead of being added to each.
                for (const auto& id : list) {
                    auto found = co_await db.lookup(s, id, key, r);
                    // A miss ends the benchmark, so quick empty answers cannot improve the time.
                    if (!found) throw std::runtime_error("missing work " + id);
                }
            }(database, session, ids, serverKey, roots));
        };
    };
    queries.push_back({"lookup by work id", lookupCount, lookups(workIDs), lookupScript(workIDs)});
    queries.push_back({"lookup by item id", lookupCount, lookups(itemIDs), lookupScript(itemIDs)});
    {
        std::string sql = ".output /dev/null\n";
        for (const auto& work : manifest.works) sql += "SELECT 1 FROM blobs WHERE digest=" + quoted(work.digest) + ";\n";
        queries.push_back({"missing-work check (one query per work)", workCount,
                           [&] {
                               // By now every chunk is installed, so an empty list is the only
                               // right answer. One call covers the whole manifest, against one
                               // statement per work in the script.
                               if (!platform::blockingWait(database.hasBlob(session, manifest)).empty()) throw std::runtime_error("missing");
                           },
                           sql});
    }
    {
        std::string sql = ".output /dev/null\n";
        for (std::size_t i = 0; i < lookupCount; ++i) sql += "SELECT value FROM metadata WHERE key='version';\n";
        queries.push_back({"stored version", lookupCount,
                           [&] {
                               platform::blockingWait([](MobileDirectoryDatabase& db, const EmbySession& s, std::size_t n) -> platform::Task<void> {
                                   for (std::size_t i = 0; i < n; ++i) co_await db.version(s);
                               }(database, session, lookupCount));
                           },
                           sql});
    }

    std::printf("%-42s %10s %12s %12s %8s\n", "query", "count", "directory", "sqlite3", "ratio");
    bool withinGoal = true;
    for (auto& query : queries) {
        const std::filesystem::path script = scratch.path() / "script.sql";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before sqlite3 reads it. Each query overwrites the script of the one before.
        std::ofstream(script) << query.sql;
        double ours = 1e9, theirs = 1e9;
        // The best of three rounds counts on each side, and the sides alternate, so a passing
        // disturbance is less likely to decide the ratio.
        for (int round = 0; round < 3; ++round) {
            auto start = Clock::now();
            query.ours();
            ours = std::min(ours, secondsSince(start));
            theirs = std::min(theirs, viaSQLiteCommand(file, script));
        }
        const double ratio = ours / theirs;
        // One query above the limit fails the goal for good: 0.24 s against 0.25 s gives 0.96 and
        // passes, 0.35 s gives 1.40 and does not.
        withinGoal = withinGoal && ratio <= 1.2;
        std::printf("%-42s %10zu %9.3f s %9.3f s %7.2fx\n", query.name, query.count, ours, theirs, ratio);
    }
    std::printf("goal (directory within 1.2x of sqlite3): %s\n", withinGoal ? "met" : "NOT met");
    // A missed goal shows only in the printed line; the exit status is still 0.
    return 0;
}
