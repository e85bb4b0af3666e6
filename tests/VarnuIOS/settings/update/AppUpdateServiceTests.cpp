// The update service against a loopback release host: the manifest's decoding and validation, the
// version comparison, the check's outcomes, and the download as a hostile host would serve it (a
// redirect to another origin, an oversized, a truncated or a tampered package), each of which must
// leave nothing behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Network/URLError.h"
#include "Platform/System/Bundle.h"
#include "Platform/System/Device.h"
#include "VarnuIOS/settings/update/AppUpdateError.h"
#include "VarnuIOS/settings/update/AppUpdateService.h"
#include "VarnuIOS/settings/update/AppVersionUpdateCard.h"
#include "tests/VarnuIOS/settings/update/FakeReleaseHost.h"
#include "tests/support/core/TestEnvironment.h"

namespace app_update_service_tests {

using namespace varnu;
using namespace varnu::testing;
namespace fs = std::filesystem;
using nlohmann::json;

// Builds the same bytes on each call, so a test can compare a saved file with what was served. i *
// 131 alone would repeat every 256 bytes; adding i >> 7 changes the pattern from block to block.
// Byte 256, for example, is 2 and not 0 again, so a block that is lost, doubled or out of place
// shows in the contents.
std::string package(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 7)) & 0xff);
    return bytes;
}

using varnu::testing::readTextFile;

// A folder that does not exist counts as 0 files, so "nothing was kept" holds both when the
// service never made the folder and when it emptied it. Only direct entries are counted.
std::size_t filesIn(const fs::path& folder) {
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class AppUpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
        // Checks in this fixture compare with version 1.4.0, build 40, on iOS 18.5. The published
        // versions and the minimum of 18.6 used below are chosen around these three values, so
        // change them together.
        platform::Bundle::main().setInfoDictionaryValue(platform::Bundle::shortVersionKey, "1.4.0");
        platform::Bundle::main().setInfoDictionaryValue(platform::Bundle::versionKey, "40");
        platform::Device::current().setSystemVersion("18.5");
        AppUpdateServiceOptions options = host.options();
        // Saving below the scratch folder keeps the file counts to what this one test wrote.
        options.downloadsDirectory = downloads;
        service = std::make_shared<AppUpdateService>(options);
    }
    void TearDown() override {
        // The service goes first, while the bundle and device values it was set up with are still
        // in place. Those two objects are shared by the whole process, so they are reset for the
        // next test.
        service.reset();
        platform::Bundle::main().reset();
        platform::Device::current().reset();
    }
    // Starts the task on the fixture's executor and drives that executor from the test's own
    // thread until the task ends. After 30 seconds of real time it cancels and throws, which turns
    // a hang into a failed test.
    template <class T>
    T run(platform::Task<T> task) {
        auto handle = platform::spawn(executor, std::move(task));
        if (!executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(30))) {
            handle.cancel();
            throw std::runtime_error("task did not finish");
        }
        return handle.result();
    }
    // The form for tasks without a value does not ask the handle for a result, so a test judges
    // the outcome by what the service publishes, such as statusText and savedFile.
    void run(platform::Task<void> task) {
        auto handle = platform::spawn(executor, std::move(task));
        if (!executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(30))) {
            handle.cancel();
            throw std::runtime_error("task did not finish");
        }
    }
    // A check of the published build that finds it.
    void found(const std::string& version = "1.5.0", long build = 50) {
        // A failed ASSERT leaves only this helper and not the test that called it. The order still
        // matters: latestRelease is dereferenced below only once it is known to hold a release.
        ASSERT_TRUE(run(service->checkForUpdates())) << service->statusText.get();
        ASSERT_TRUE(service->latestRelease.get());
        EXPECT_EQ(service->latestRelease.get()->versionName, version);
        EXPECT_EQ(service->latestRelease.get()->buildNumber, build);
    }
    // This path has to follow the folder the service really uses. filesIn gives 0 for a folder
    // that is not there, so a count taken at an outdated path would say nothing.
    fs::path temporaryDownloads() const { return scratch.path() / "tmp" / "AppUpdates"; }

    // The order of these members matters. downloads is built from scratch, so scratch must be
    // declared before it; and since members are destroyed in reverse, the scratch folder outlives
    // the host, the executor and the service.
    ScratchDirectory scratch{"update"};
    fs::path downloads = scratch.path() / "Documents" / "Downloads";
    FakeReleaseHost host;
    platform::MainExecutor executor;
    std::shared_ptr<AppUpdateService> service;
};

// A manifest whose fields are those given, for the validation table.
json manifestJSON() {
    // Valid as it stands, so a test can break one field at a time. The upper-case digest and the
    // .IPA ending are accepted forms too, which the first validation below relies on. releaseNotes
    // needs json::array(), because empty braces would make a null and not an empty list.
    return {{"schemaVersion", 1},
            {"platform", "ios"},
            {"bundleIdentifier", "com.varnu.ios"},
            {"versionName", "1.2.10"},
            {"buildNumber", 12},
            {"minimumOSVersion", "17.0"},
            {"signed", true},
            {"releaseNotes", json::array()},
            {"artifact",
             {{"fileName", "App.IPA"},
              {"size", 10},
              {"sha256", std::string(64, 'A')},
              {"url", "https://releases.example.test/releases/ios/stable/App.IPA"}}}};
}

platform::Data bytesOf(const json& value) {
    const std::string text = value.dump();
    return platform::Data(text.begin(), text.end());
}

TEST(AppReleaseManifest, DecodesStrictlyAndValidatesEveryRuleInTurn) {
    // Reading is split in two: decode checks that the fields are there and have the right types,
    // and validate then judges their values against the app's own bundle identifier and release
    // host. The two fail with different exception types.
    const AppReleaseManifest good = AppReleaseManifest::decode(bytesOf(manifestJSON()));
    EXPECT_NO_THROW(good.validate("com.varnu.ios", "releases.example.test"));
    EXPECT_TRUE(good.isSigned);
    EXPECT_TRUE(good.releaseNotes.empty());

    // An unknown key is ignored, so a manifest may gain fields without being refused.
    json extra = manifestJSON();
    extra["channel"] = "stable";
    EXPECT_NO_THROW(AppReleaseManifest::decode(bytesOf(extra)).validate("com.varnu.ios", "releases.example.test"));
    // None of these has a silent default. A manifest without "signed", for instance, fails to
    // decode instead of counting as unsigned.
    for (const char* key : {"signed", "releaseNotes", "artifact", "buildNumber"}) {
        json missing = manifestJSON();
        missing.erase(key);
        EXPECT_THROW(AppReleaseManifest::decode(bytesOf(missing)), AppReleaseManifestDecodingError) << key;
    }
    json wrongType = manifestJSON();
    // A number written as text is not converted, although "12" would parse.
    wrongType["buildNumber"] = "12";
    EXPECT_THROW(AppReleaseManifest::decode(bytesOf(wrongType)), AppReleaseManifestDecodingError);
    json nullValue = manifestJSON();
    nullValue["artifact"]["sha256"] = nullptr;
    EXPECT_THROW(AppReleaseManifest::decode(bytesOf(nullValue)), AppReleaseManifestDecodingError);

    struct Case {
        const char* what;
        std::function<void(json&)> edit;
    };
    // Each edit leaves the types intact, so decode must still succeed and the refusal has to come
    // from validate. The digest that is not hex has the full 64 characters, 63 and a "g", so its
    // length cannot be what refuses it.
    const std::vector<Case> refused{
        {"schema 2", [](json& m) { m["schemaVersion"] = 2; }},
        {"platform IOS", [](json& m) { m["platform"] = "IOS"; }},
        {"another bundle", [](json& m) { m["bundleIdentifier"] = "com.varnu.other"; }},
        {"build 0", [](json& m) { m["buildNumber"] = 0; }},
        {"version 1..2", [](json& m) { m["versionName"] = "1..2"; }},
        {"version .1", [](json& m) { m["versionName"] = ".1"; }},
        {"version 1.", [](json& m) { m["versionName"] = "1."; }},
        {"version 1.2b", [](json& m) { m["versionName"] = "1.2b"; }},
        {"size 0", [](json& m) { m["artifact"]["size"] = 0; }},
        {"digest of 63", [](json& m) { m["artifact"]["sha256"] = std::string(63, 'a'); }},
        {"digest not hex", [](json& m) { m["artifact"]["sha256"] = std::string(63, 'a') + "g"; }},
        {"file name with /", [](json& m) { m["artifact"]["fileName"] = "a/App.IPA"; }},
        {"file name with \\", [](json& m) { m["artifact"]["fileName"] = "a\\App.IPA"; }},
        {"port 8443",
         [](json& m) { m["artifact"]["url"] = "https://releases.example.test:8443/releases/ios/stable/App.IPA"; }},
        {"http", [](json& m) { m["artifact"]["url"] = "http://releases.example.test/releases/ios/stable/App.IPA"; }},
        {"another host",
         [](json& m) { m["artifact"]["url"] = "https://elsewhere.example.test/releases/ios/stable/App.IPA"; }},
        {"a user",
         [](json& m) { m["artifact"]["url"] = "https://me@releases.example.test/releases/ios/stable/App.IPA"; }},
        {"outside the prefix",
         [](json& m) { m["artifact"]["url"] = "https://releases.example.test/releases/ios/beta/App.IPA"; }},
        {"a .. component",
         [](json& m) { m["artifact"]["url"] = "https://releases.example.test/releases/ios/stable/../App.IPA"; }},
        {"an encoded ..",
         [](json& m) { m["artifact"]["url"] = "https://releases.example.test/releases/ios/stable/%2e%2e/App.IPA"; }},
        {"name differs in case", [](json& m) { m["artifact"]["fileName"] = "app.ipa"; }},
        {"not an ipa",
         [](json& m) {
             // The name and the address change together. With only one changed, the rule that they
             // must match would refuse the manifest and the rule about the ending would not be
             // reached.
             m["artifact"]["fileName"] = "App.zip";
             m["artifact"]["url"] = "https://releases.example.test/releases/ios/stable/App.zip";
         }},
    };
    for (const Case& c : refused) {
        json edited = manifestJSON();
        c.edit(edited);
        const AppReleaseManifest manifest = AppReleaseManifest::decode(bytesOf(edited));
        // Every rule fails with the same text, so this check cannot tell which rule caught an
        // edit. A new row should therefore break just the rule it is named after.
        try {
            manifest.validate("com.varnu.ios", "releases.example.test");
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const AppUpdateError& e) {
            EXPECT_EQ(e.message(), "公网版本信息不完整，请稍后重试。") << c.what;
        }
    }
    // Port 443 written out is the default for https, so it is accepted where 8443 was refused
    // above. The lower-case ending passes as well.
    EXPECT_TRUE(AppUpdateService::isTrustedReleaseURL(
        *platform::URL::parse("https://releases.example.test:443/releases/ios/stable/a.ipa"), "releases.example.test"));
}

// Every cut and every flipped byte of a manifest either decodes and is judged, or fails as a
// decoding error: nothing else escapes and nothing crashes.
TEST(AppReleaseManifest, CorruptedManifestsFailCleanly) {
    const std::string whole = manifestJSON().dump();
    // Swallows only the two expected exception types; one of any other type leaves the lambda and
    // fails the test.
    auto judge = [](const std::string& text) {
        try {
            AppReleaseManifest::decode(platform::Data(text.begin(), text.end()))
                .validate("com.varnu.ios", "releases.example.test");
        } catch (const AppReleaseManifestDecodingError&) {
        } catch (const AppUpdateError&) {
        }
    };
    // The cuts run from the empty text up to the whole manifest less its last byte.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) EXPECT_NO_FATAL_FAILURE(judge(whole.substr(0, cut)));
    for (std::size_t at = 0; at < whole.size(); ++at) {
        // These bytes do different harm: a quote ends a string early, a brace closes an object
        // early, and 0xff can never occur in UTF-8. A 9 often leaves valid JSON, so schemaVersion
        // 1 turned into 9 gets past decode and is left for validate to refuse.
        for (char with : {'\0', '"', '}', '9', '\xff'}) {
            std::string flipped = whole;
            flipped[at] = with;
            EXPECT_NO_THROW(judge(flipped)) << at;
        }
    }
}

TEST(AppUpdateVersions, ComparePartsAsIntegersThenBuilds) {
    struct Case {
        const char* a;
        long x;
        const char* b;
        long y;
        bool older;
    };
    // A row asks whether a with build x is older than b with build y. Missing parts count as 0, so
    // 1.2 equals 1.2.0 and the build decides. Parts compare as numbers, so 1.9 is older than 1.10
    // although its build is higher. A part that is no number counts as 0, as in x.1, and so does
    // the twenty-digit one, which is beyond 64 bits and ends up older than 1.
    const Case cases[] = {
        {"1.2", 1, "1.2.0", 1, false}, {"1.2", 1, "1.2.0", 2, true},     {"1.9", 9, "1.10", 1, true},
        {"1.10", 1, "1.9", 9, false},  {"2.0-beta", 1, "2.0", 1, false}, {"2", 1, "2.0.1", 0, true},
        {"1.2", 5, "1.2", 5, false},   {"x.1", 0, "0.1", 1, true},       {"99999999999999999999", 0, "1", 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(AppUpdateService::isVersion(c.a, c.x, c.b, c.y), c.older) << c.a << " " << c.b;
}

TEST_F(AppUpdateServiceTest, ACheckFindsANewerBuildOrSaysTheAppIsUpToDate) {
    EXPECT_EQ(service->manifestURL().absoluteString(), "https://releases.example.test/releases/ios/stable/latest.json");
    host.publish("1.5.0", 50, package(100));
    found();
    EXPECT_EQ(service->statusText.get(), "发现新版本 1.5.0（50）");
    EXPECT_FALSE(service->isChecking.get());

    // 1.4 with build 40 equals the installed 1.4.0 with build 40. The release found a moment ago
    // must be cleared as well, or the app would go on offering it.
    host.publish("1.4", 40, package(100));
    EXPECT_FALSE(run(service->checkForUpdates()));
    EXPECT_EQ(service->statusText.get(), "当前已是最新版本");
    EXPECT_FALSE(service->latestRelease.get());

    // The version is the same and only the build is higher, which is enough to count as newer.
    host.publish("1.4.0", 41, package(100));
    found("1.4.0", 41);

    // The build is newer, but it asks for 18.6 on a device with 18.5. The check returns false and
    // offers nothing, and the text names the version needed.
    host.publish("1.6", 60, package(100), [](json& m) { m["minimumOSVersion"] = "18.6"; });
    EXPECT_FALSE(run(service->checkForUpdates()));
    EXPECT_EQ(service->statusText.get(), "新版本需要 iOS 18.6 或更高版本。");
    EXPECT_FALSE(service->latestRelease.get());

    // A manifest that fails to decode gives the general text of a failed check, not the one used
    // below for an answer with the wrong status.
    host.publish("1.6", 60, package(100), [](json& m) { m.erase("signed"); });
    EXPECT_FALSE(run(service->checkForUpdates()));
    EXPECT_EQ(service->statusText.get(), "检查版本失败，请稍后重试。");

    // 204 is a success code but brings no manifest, so it is refused just like 304 and 500.
    for (int status : {204, 304, 500}) {
        host.server().route("/releases/ios/stable/latest.json",
                            [status](const LoopbackRequest&) { return LoopbackResponse::text(status, ""); });
        EXPECT_FALSE(run(service->checkForUpdates()));
        EXPECT_EQ(service->statusText.get(), "暂时无法读取最新版本，请稍后重试。") << status;
    }
    // A manifest served from elsewhere through a redirect is not followed.
    host.other().route("/releases/ios/stable/latest.json",
                       [](const LoopbackRequest&) { return LoopbackResponse::text(200, "{}"); });
    host.server().route("/releases/ios/stable/latest.json", [](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, "https://elsewhere.example.test/releases/ios/stable/latest.json");
    });
    EXPECT_FALSE(run(service->checkForUpdates()));
    EXPECT_EQ(service->statusText.get(), "暂时无法读取最新版本，请稍后重试。");
    // A count of 0 shows that the redirect's target was never asked, which the status text alone
    // would not prove.
    EXPECT_EQ(host.other().requestCount(), 0u);
}

// A release host that answers the manifest's request and then trickles it a byte at a time, each
// byte well inside the request's time-out, without end: the check ends at the manifest read's own
// limit on the service's clock (not the package's 30 minutes), hangs up, says so, and the next
// press checks again.
TEST_F(AppUpdateServiceTest, AManifestTrickledWithoutEndEndsTheCheckAtItsLimit) {
    platform::ManualClock clock;
    AppUpdateServiceOptions options = host.options();
    options.downloadsDirectory = downloads;
    options.clock = &clock;
    // The clock is handed over at construction, so the fixture's service is replaced by one that
    // runs on the manual clock.
    service = std::make_shared<AppUpdateService>(options);
    // The route's handler stays with the host, which outlives this test's locals, so the gate and
    // the counters are shared with it and not captured by reference.
    auto stop = std::make_shared<LoopbackGate>();
    auto trickling = std::make_shared<std::atomic<int>>(0);
    auto left = std::make_shared<std::atomic<int>>(0);
    host.server().route("/releases/ios/stable/latest.json", [stop, trickling, left](const LoopbackRequest&) {
        LoopbackResponse response;
        response.header("Content-Type", "application/json");
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [stop, trickling, left](LoopbackBodyWriter& w) {
            ++*trickling;
            // Opens a JSON string that is never closed, so at no point is the body a complete
            // manifest.
            bool stillThere = w.write("{\"releaseNotes\":[\"");
            // A byte each 20 ms of real time stands in for a byte every few seconds.
            while (stillThere && !stop->waitOpen(std::chrono::milliseconds(20))) stillThere = w.write("x");
            --*trickling;
            // Counts only a failed write, meaning that the client hung up. A stream ended by the
            // gate does not count.
            if (!stillThere) ++*left;
        };
        return response;
    });
    auto check = platform::spawn(executor, service->checkForUpdates());
    // Time may move only when the host is already sending and the limit's timer is registered.
    // Advanced earlier, the clock would pass the moment before anything waited for it.
    const bool limitWaits = executor.runUntil([&] { return trickling->load() == 1 && clock.pendingTimerCount() == 1; },
                                              std::chrono::seconds(10));
    std::optional<platform::Clock::Duration> limit;
    if (limitWaits) {
        // The limit is read as the distance from now to the only pending deadline, and the clock
        // then jumps straight there, so the test does not wait it out. The guard matters because
        // nextDeadline is dereferenced.
        limit = *clock.nextDeadline() - clock.continuous();
        clock.advanceTo(*clock.nextDeadline());
    }
    // Both are required: a check that returned but left the connection open would not satisfy the
    // second condition.
    const bool ended = executor.runUntil([&] { return check.isFinished() && left->load() == 1; },
                                         std::chrono::seconds(10));
    stop->open();  // before any assertion can leave the test with the host still trickling
    if (!ended) check.cancel();
    // Drives the executor once more so that a cancelled check can finish before the assertions
    // below may end the test.
    executor.runUntil([&] { return check.isFinished(); }, std::chrono::seconds(10));
    ASSERT_TRUE(limitWaits) << "no limit waits for the manifest";
    EXPECT_EQ(limit, platform::Clock::Duration(AppUpdateService::manifestReadLimit));
    ASSERT_TRUE(ended) << "the check outlived its limit";
    EXPECT_FALSE(check.result());
    EXPECT_EQ(service->statusText.get(), "连接超时，请稍后重试。");
    EXPECT_FALSE(service->isChecking.get());

    host.publish("1.5.0", 50, package(100));
    found();
}

TEST_F(AppUpdateServiceTest, ADownloadIsVerifiedAndSavedPrivatelyNeverOverAnotherFile) {
    // Five bytes over 3 MiB, so reading in the usual power-of-two pieces leaves a short last one,
    // which must reach the file too.
    const std::string bytes = package(3 * 1024 * 1024 + 5);
    host.publish("1.5.0", 50, bytes, [](json& m) {
        std::string digest = m["artifact"]["sha256"];
        for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        m["artifact"]["sha256"] = digest;  // an upper-case digest matches as well
    });
    run(service->downloadLatestRelease());  // before a check found a build: nothing
    EXPECT_EQ(host.server().requestsFor(host.packagePath()).size(), 0u);
    found();
    run(service->downloadLatestRelease());
    EXPECT_EQ(service->statusText.get(), "已保存：文件 → 我的 iPhone → Varnu 社区 → Downloads");
    ASSERT_TRUE(service->savedFile.get());
    EXPECT_EQ(*service->savedFile.get(), downloads / "Varnu-1.5.0.ipa");
    EXPECT_EQ(readTextFile(downloads / "Varnu-1.5.0.ipa"), bytes);
    struct stat info {};
    ASSERT_EQ(::stat((downloads / "Varnu-1.5.0.ipa").c_str(), &info), 0);
    // The mask drops the file type bits. 0600 lets the owner read and write and gives the group
    // and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(filesIn(temporaryDownloads()), 0u);
    EXPECT_FALSE(service->isDownloading.get());
    // Saving does not use up the release, so the second download below needs no new check.
    EXPECT_TRUE(service->latestRelease.get());

    // The same name again: a second file beside the first, which stays as it was.
    run(service->downloadLatestRelease());
    ASSERT_TRUE(service->savedFile.get());
    const std::string second = service->savedFile.get()->filename().string();
    // The first part has 12 characters, and the 12 added are 8 that tell the files apart plus the
    // 4 of ".ipa", which makes 24 in all.
    EXPECT_TRUE(second.starts_with("Varnu-1.5.0-") && second.ends_with(".ipa") &&
                second.size() == std::string("Varnu-1.5.0-").size() + 12)
        << second;
    EXPECT_EQ(readTextFile(*service->savedFile.get()), bytes);
    EXPECT_EQ(readTextFile(downloads / "Varnu-1.5.0.ipa"), bytes);
    EXPECT_EQ(filesIn(downloads), 2u);
}

// What a hostile or broken host serves in place of the package, and the text the member sees; in
// every case nothing is kept, neither in Downloads nor among the temporary files, and an earlier
// saved file stays offered.
TEST_F(AppUpdateServiceTest, AHostilePackageIsDeletedAndReported) {
    const std::string bytes = package(256 * 1024);
    host.publish("1.5.0", 50, bytes);
    found();
    run(service->downloadLatestRelease());
    ASSERT_TRUE(service->savedFile.get());
    // One good download comes first and sets the baseline, a path and a file count, that each bad
    // answer below must leave unchanged.
    const fs::path earlier = *service->savedFile.get();
    const std::size_t kept = filesIn(downloads);

    std::string tampered = bytes;
    // Flips a single bit and keeps the length, so the size check passes and only the digest can
    // refuse the package.
    tampered[1000] ^= 0x20;
    struct Case {
        const char* what;
        LoopbackHTTPServer::Handler answer;
        const char* status;
    };
    // The expected text shows which step gave up: one for an answer that is not accepted, one for
    // a wrong length, one for a wrong digest, and the network text for a broken connection.
    const std::vector<Case> cases{
        {"a redirect to another origin",
         [](const LoopbackRequest&) {
             return LoopbackResponse::redirect(302,
                                               "https://elsewhere.example.test/releases/ios/stable/Varnu-1.5.0.ipa");
         },
         "下载失败，请稍后重试。"},
        {"a redirect to http on the same host",
         [](const LoopbackRequest&) {
             // The host is the same and only the scheme drops to http, so comparing hosts alone
             // would let this one through.
             return LoopbackResponse::redirect(301, "http://releases.example.test/releases/ios/stable/Varnu-1.5.0.ipa");
         },
         "下载失败，请稍后重试。"},
        {"another status", [](const LoopbackRequest&) { return LoopbackResponse::text(206, "partial"); },
         "下载失败，请稍后重试。"},
        {"a body longer than announced by the manifest",
         [bytes](const LoopbackRequest&) { return LoopbackResponse::text(200, bytes + std::string(4096, 'x')); },
         "下载文件不完整，请重新下载。"},
        {"an endless body without a length",
         [](const LoopbackRequest&) {
             LoopbackResponse r;
             r.framing = LoopbackResponse::Framing::untilClose;
             r.stream = [](LoopbackBodyWriter& out) {
                 const std::string piece(64 * 1024, 'z');
                 // At most 64 pieces of 64 KiB, 4 MiB in all and 16 times the package. No length
                 // is announced, so the excess shows only by counting what arrives. The loop ends
                 // early once the client hangs up.
                 for (int i = 0; i < 64 && out.write(piece); ++i) {
                 }
             };
             return r;
         },
         "下载文件不完整，请重新下载。"},
        {"one byte short",
         [bytes](const LoopbackRequest&) { return LoopbackResponse::text(200, bytes.substr(0, bytes.size() - 1)); },
         "下载文件不完整，请重新下载。"},
        {"a connection cut halfway",
         [bytes](const LoopbackRequest&) {
             // The answer is built with the whole body and breaks off at half, so the transfer
             // itself fails. That is why the text speaks of the network and not of an incomplete
             // file, unlike the body that is one byte short.
             LoopbackResponse r = LoopbackResponse::text(200, bytes);
             r.hangUpAfterBodyBytes = bytes.size() / 2;
             return r;
         },
         "网络未连接，请联网后重试。"},  // the connection was lost
        {"a tampered package", [tampered](const LoopbackRequest&) { return LoopbackResponse::text(200, tampered); },
         "下载文件校验失败，请重新下载。"},
    };
    // The cases run in turn on the same service without a new check, so each also shows that the
    // failure before it left the release ready for another try.
    for (const Case& c : cases) {
        host.servePackage(c.answer);
        run(service->downloadLatestRelease());
        EXPECT_EQ(service->statusText.get(), c.status) << c.what;
        EXPECT_FALSE(service->isDownloading.get()) << c.what;
        EXPECT_TRUE(service->latestRelease.get()) << c.what;
        ASSERT_TRUE(service->savedFile.get()) << c.what;
        EXPECT_EQ(*service->savedFile.get(), earlier) << c.what;
        EXPECT_EQ(filesIn(downloads), kept) << c.what;
        EXPECT_EQ(filesIn(temporaryDownloads()), 0u) << c.what;
    }
    EXPECT_EQ(host.other().requestCount(), 0u);
}

TEST_F(AppUpdateServiceTest, VerifyAndSaveChecksTheSizeBeforeTheDigest) {
    const std::string bytes = package(4096);
    host.publish("1.5.0", 50, bytes);
    found();
    const AppReleaseManifest release = *service->latestRelease.get();
    const fs::path file = scratch.path() / "short.download";
    // Dropping the first byte makes both the size and the digest wrong, so the text received tells
    // which was checked first. The stream is a temporary: it closes at the end of this statement,
    // and the bytes are in the file before verifyAndSave reads it.
    std::ofstream(file, std::ios::binary) << bytes.substr(1);
    try {
        AppUpdateService::verifyAndSave(file, release, downloads, FakeReleaseHost::host);
        ADD_FAILURE() << "a short file was saved";
    } catch (const AppUpdateError& e) {
        EXPECT_EQ(e.message(), "下载文件不完整，请重新下载。");
    }
    EXPECT_EQ(filesIn(downloads), 0u);
    EXPECT_EQ(AppUpdateService::userMessage(std::make_exception_ptr(platform::URLError(platform::URLError::timedOut)),
                                            "fallback"),
              "连接超时，请稍后重试。");
    EXPECT_EQ(AppUpdateService::userMessage(
                  std::make_exception_ptr(platform::URLError(platform::URLError::notConnectedToInternet)), "fallback"),
              "网络未连接，请联网后重试。");
    // An exception of another kind gives the caller's fallback; its own text, here "x", is not
    // shown.
    EXPECT_EQ(AppUpdateService::userMessage(std::make_exception_ptr(std::runtime_error("x")), "fallback"), "fallback");
}

TEST(AppVersionUpdateCard, ThePromptNamesTheBuildItsSizeFourNotesAndTheSigningNote) {
    json signedRelease = manifestJSON();
    signedRelease["versionName"] = "1.5.0";
    signedRelease["buildNumber"] = 50;
    // Megabytes are decimal in the prompt: 52,400,000 bytes read as 52.4 MB, where units of 1024 *
    // 1024 would give about 50.0.
    signedRelease["artifact"]["size"] = 52'400'000;
    AppReleaseManifest release = AppReleaseManifest::decode(bytesOf(signedRelease));
    // Without notes an empty line stands in their place, and a signed release gets no line about
    // signing.
    EXPECT_EQ(AppVersionUpdateCard::promptMessage(release), "1.5.0（50） · 52.4 MB\n\n是否下载并保存到本机？");
    release.isSigned = false;
    // Of six notes only the first four appear. The signing line depends on isSigned alone and
    // comes after the question.
    release.releaseNotes = {"一", "二", "三", "四", "五", "六"};
    EXPECT_EQ(AppVersionUpdateCard::promptMessage(release),
              "1.5.0（50） · 52.4 MB\n一\n二\n三\n四\n是否下载并保存到本机？\nIPA 需签名后安装。");
}

}  // namespace app_update_service_tests
