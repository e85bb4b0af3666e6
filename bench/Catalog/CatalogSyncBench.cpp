// The catalog sync flow's two heavy steps, each beside its yardstick in the same run:
//  1. the summary delta merge of a 20,000-work summary (one entry in ten changed, fetched in pages of
//     100): its time, and the peak resident memory it adds against the size of the two documents it
//     holds (the stored summary and the manifest). Goal: at most 2.5x the documents' size.
//  2. the directory installation of 20,000 works the way the sync flow installs it (manifest check,
//     gzip chunks decoded and checked, bodies stored, the version activated) against the sqlite3
//     command importing the same rows into a new file with the same schema. Goal: within 1.5x.
// Usage: CatalogSyncBench [works]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryManifest.h"
#include "VarnuIOS/catalog/MobileHybridCatalogDelta.h"
#include "tests/support/catalog/DirectoryFixtures.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace varnu;
using namespace varnu::testing;
using platform::Data;
using platform::JSON;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::uint64_t statusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
    }
    return 0;
}
// Starts a new peak: the kernel sets the high-water mark to the resident size now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

Data bytesOf(const JSON& value) {
    const std::string text = value.dump();
    return Data(text.begin(), text.end());
}

// One summary entry as the portal prepares it: the item with its catalog fields.
JSON summaryEntry(std::size_t i, const std::string& digest) {
    const std::string id = "item-" + std::to_string(i);
    JSON item = {
        {"Id", id},
        {"Name", "作品 " + std::to_string(i) + " 的标题"},
        {"Type", i % 3 == 0 ? "Series" : "Movie"},
        {"ProductionYear", 1990 + static_cast<int>(i % 35)},
        {"DateCreated", "2024-05-01T12:00:00.0000000Z"},
        {"Overview", std::string(420, 'x')},
        {"CommunityRating", 7.25},
        {"ProviderIds", {{"Tmdb", std::to_string(100000 + i)}, {"Imdb", "tt" + std::to_string(1000000 + i)}}},
        {"ImageTags", {{"Primary", platform::SHA256::hexDigest(id).substr(0, 32)}}},
        {"Genres", JSON::array({"剧情", "动作"})},
        {"CatalogDirectory",
         {{"schemaVersion", 1}, {"workID", "work-" + std::to_string(i)}, {"kind", "movie"}, {"title", "作品"}}}};
    return {{"id", id},
            {"digest", digest},
            {"libraryID", "lib-films"},
            {"workKey", "wk-" + digest},
            {"item", std::move(item)}};
}

void benchDeltaMerge(std::size_t works) {
    JSON current = {{"schemaVersion", 1},
                    {"serverKey", fixtureServerKey()},
                    {"version", "v1"},
                    {"updatedAt", 1},
                    {"rootIDs", JSON::array({"lib-films"})},
                    {"libraries", JSON::array({{{"id", "lib-films"}, {"name", "电影"}}})}};
    JSON manifest = current;
    manifest["version"] = "v2";
    manifest["ok"] = true;
    manifest["summaryToken"] = "token";
    JSON currentEntries = JSON::array(), manifestEntries = JSON::array();
    std::vector<JSON> changed;
    for (std::size_t i = 0; i < works; ++i) {
        const std::string oldDigest = platform::SHA256::hexDigest("a" + std::to_string(i));
        const std::string newDigest = i % 10 == 0 ? platform::SHA256::hexDigest("b" + std::to_string(i)) : oldDigest;
        currentEntries.push_back(summaryEntry(i, oldDigest));
        manifestEntries.push_back({{"id", "item-" + std::to_string(i)}, {"digest", newDigest}});
        if (newDigest != oldDigest) changed.push_back(summaryEntry(i, newDigest));
    }
    current["entries"] = std::move(currentEntries);
    manifest["entries"] = std::move(manifestEntries);
    Data currentBytes = bytesOf(current);
    Data manifestBytes = bytesOf(manifest);
    current = JSON();
    manifest = JSON();
    // The pages the portal would send, in the order the plan asks for them.
    std::map<std::string, JSON> byID;
    for (auto& entry : changed) {
        const std::string id = entry["id"].get<std::string>();
        byID[id] = std::move(entry);
    }
    changed.clear();
    const double documents = static_cast<double>(currentBytes.size() + manifestBytes.size());
    const double summaryMiB = static_cast<double>(currentBytes.size()) / 1048576;
    const double manifestMiB = static_cast<double>(manifestBytes.size()) / 1048576;

    MobileHybridCatalogDelta delta;
    const std::uint64_t before = statusBytes("VmRSS");
    resetPeak();
    auto start = Clock::now();
    const MobileHybridDeltaPlan plan = platform::blockingWait(
        delta.plan(std::move(currentBytes), std::move(manifestBytes)));
    const double planSeconds = secondsSince(start);
    double pageSeconds = 0;
    for (std::size_t offset = 0; offset < plan.changedIDs.size(); offset += 100) {
        std::vector<std::string> ids(plan.changedIDs.begin() + static_cast<std::ptrdiff_t>(offset),
                                     plan.changedIDs.begin() +
                                         static_cast<std::ptrdiff_t>(std::min(plan.changedIDs.size(), offset + 100)));
        JSON page = {{"version", "v2"}, {"entries", JSON::array()}};
        for (const auto& id : ids) page["entries"].push_back(byID[id]);
        Data pageBytes = bytesOf(page);
        auto pageStart = Clock::now();
        platform::blockingWait(delta.accept(std::move(pageBytes), std::move(ids), plan.id));
        pageSeconds += secondsSince(pageStart);
    }
    auto mergeStart = Clock::now();
    Data merged = platform::blockingWait(delta.merge(plan.id));
    const double mergeSeconds = secondsSince(mergeStart);
    const double total = secondsSince(start);
    const std::uint64_t peak = statusBytes("VmHWM");
    const double added = peak > before ? static_cast<double>(peak - before) : 0;
    std::printf("delta merge of %zu works (%zu changed, %zu pages): %.3f s (plan %.3f s, pages %.3f s, merge %.3f s)\n",
                works, plan.changedIDs.size(), (plan.changedIDs.size() + 99) / 100, total, planSeconds, pageSeconds,
                mergeSeconds);
    std::printf(
        "  documents %.1f MiB (summary %.1f MiB, manifest %.1f MiB), merged %.1f MiB; peak resident added %.1f MiB = "
        "%.2fx the "
        "documents\n",
        documents / 1048576, summaryMiB, manifestMiB, static_cast<double>(merged.size()) / 1048576, added / 1048576,
        added / documents);
    // The documents are held by the merge from the plan to the merge's end, so its peak is theirs
    // plus what it adds.
    const double held = (documents + added) / documents;
    std::printf(
        "  the merge's peak (the documents it holds and what it adds): %.2fx the documents; goal at most 2.5x: %s\n",
        held, held <= 2.5 ? "met" : "NOT met");
}

// The same rows as the installation leaves, as one SQL script for the sqlite3 command.
std::string importScript(const DirectoryFixture& fixture, const std::vector<std::string>& roots) {
    std::string sql = std::string(MobileDirectoryDatabase::schema) + "\nBEGIN IMMEDIATE;\n";
    static const char* hex = "0123456789abcdef";
    for (const auto& work : fixture.works) {
        const std::string digest = platform::SHA256::hexDigest(work.body);
        sql += "INSERT OR IGNORE INTO blobs(digest,body) VALUES('" + digest + "',X'";
        for (unsigned char c : work.body) {
            sql += hex[c >> 4];
            sql += hex[c & 15];
        }
        sql += "');\n";
    }
    for (const auto& work : fixture.works) {
        sql += "INSERT INTO active(work,digest) VALUES('" + work.id + "','" + platform::SHA256::hexDigest(work.body) +
               "');\n";
        for (const auto& item : work.itemIDs)
            sql += "INSERT INTO aliases(item,work) VALUES('" + item + "','" + work.id + "');\n";
    }
    sql += "INSERT OR REPLACE INTO metadata(key,value) VALUES('version','" + fixture.version + "');\n";
    sql += "INSERT OR REPLACE INTO metadata(key,value) VALUES('scope','" +
           MobileDirectoryDatabase::scopeText(fixture.serverKey, roots) + "');\n";
    sql += "COMMIT;\n";
    return sql;
}

// Where one installation spends its time: the manifest's decoding and checks, the chunks' decoding
// (base64, gzip, the envelope), the stored chunk transactions and the activation. The same steps as
// `installDirectory`, timed one by one.
struct InstallPhases {
    double manifest = 0, decode = 0, store = 0, activate = 0;
    double total() const { return manifest + decode + store + activate; }
};

InstallPhases timedInstall(MobileDirectoryDatabase& database, const EmbySession& session,
                           const DirectoryFixture& fixture, const std::vector<std::string>& roots) {
    InstallPhases phases;
    auto start = Clock::now();
    MobileDirectoryManifest manifest = MobileDirectoryManifest::decode(fixture.manifest);
    manifest.validate(fixture.serverKey, fixture.knownItemIDs);
    std::set<std::string> missing = platform::blockingWait(database.hasBlob(session, manifest));
    const auto digests = fixture.digests();
    phases.manifest = secondsSince(start);
    for (std::size_t i = 0; i < manifest.chunks.size(); ++i) {
        const auto& chunk = manifest.chunks[i];
        if (std::none_of(chunk.workIDs.begin(), chunk.workIDs.end(),
                         [&](const std::string& id) { return missing.contains(id); }))
            continue;
        start = Clock::now();
        auto records = MobileDirectoryManifest::Chunk::decodeParts(fixture.chunks[i], chunk.sha256);
        phases.decode += secondsSince(start);
        start = Clock::now();
        platform::blockingWait(database.insertBlobs(std::move(records), session, digests));
        phases.store += secondsSince(start);
    }
    start = Clock::now();
    platform::blockingWait(database.activate(manifest, session, roots));
    phases.activate = secondsSince(start);
    return phases;
}

bool benchInstall(std::size_t works) {
    ScratchDirectory scratch{"catalog-sync-bench"};
    const EmbySession session{"https://emby.example/emby", "token", "user-1", "Member", "device-1"};
    const std::vector<std::string> roots{"lib-a", "lib-b"};
    const DirectoryFixture fixture = makeDirectory(numberedWorks(works, 600), 500);
    const std::filesystem::path script = scratch.path() / "import.sql";
    std::ofstream(script) << importScript(fixture, roots);

    double ours = 1e9, theirs = 1e9;
    InstallPhases fastest;
    for (int round = 0; round < 3; ++round) {
        const auto folder = scratch.path() / ("directory-" + std::to_string(round));
        MobileDirectoryDatabase database(folder);
        platform::blockingWait(database.open(session, fixture.serverKey, roots, true, {}, false));
        auto start = Clock::now();
        const InstallPhases phases = timedInstall(database, session, fixture, roots);
        const double seconds = secondsSince(start);
        if (seconds < ours) {
            ours = seconds;
            fastest = phases;
        }

        const auto file = scratch.path() / ("import-" + std::to_string(round) + ".sqlite");
        auto importStart = Clock::now();
        auto result = runProcess(
            {"sh", "-c", "sqlite3 -bail '" + file.string() + "' < '" + script.string() + "' > /dev/null"});
        theirs = std::min(theirs, secondsSince(importStart));
        if (result.exitCode != 0) {
            std::fprintf(stderr, "sqlite3 failed (%d)\n", result.exitCode);
            std::exit(1);
        }
    }
    const double ratio = ours / theirs;
    std::printf(
        "directory install of %zu works in %zu chunks: %.3f s; sqlite3 importing the same rows: %.3f s; %.2fx\n", works,
        fixture.chunks.size(), ours, theirs, ratio);
    std::printf(
        "  the install's steps: manifest %.3f s, chunks decoded %.3f s, bodies stored %.3f s, activation %.3f s\n",
        fastest.manifest, fastest.decode, fastest.store, fastest.activate);
    std::printf("  goal (install within 1.5x of the sqlite3 import): %s\n", ratio <= 1.5 ? "met" : "NOT met");
    return ratio <= 1.5;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t works = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000;
    if (!programAvailable("sqlite3")) {
        std::fprintf(stderr, "the sqlite3 command is missing (scripts/packages.d)\n");
        return 1;
    }
    benchDeltaMerge(works);
    benchInstall(works);
    return 0;
}
