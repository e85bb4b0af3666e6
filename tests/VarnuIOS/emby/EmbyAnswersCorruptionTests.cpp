// The Emby client's calls against a server whose answers are damaged. For each call, the answer
// the fake server really gives is served in its place cut short at many points, with bits flipped
// and bytes changed, with JSON-like edits, with each value swapped for one of another kind
// (numbers at the ends of 64 bits, texts of a megabyte, deep nesting), and past the largest answer
// the client reads. Each call ends in time with a value or with one of the client's own failures
// (ZeroRerid, a URL error), never another exception or a crash; and what it gives is sound.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyPlaybackMarker.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/MobileEmbyPage.h"
#include "tests/VarnuIOS/emby/EmbyTestSupport.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/JSONCorruption.h"
#include "tests/support/http/RawHTTPClient.h"

namespace varnu::testing {
namespace emby_answers_corruption_tests {

using nlohmann::json;

// The largest answer the client reads, and its failure past it.
constexpr std::size_t largestAnswer = 64 * 1024 * 1024;
constexpr const char* unrecognisedAnswer = "Emby 返回无法识别的响应";

std::string fixtureText(const std::string& name) {
    std::ifstream in(FakeEmbyServer::fixturePath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The damaged forms of one answer, in a fixed order: every cut at `cuts` points, `rounds` of byte
// damage and of JSON-like edits, and up to `swaps` of the answer with one value swapped (chosen
// evenly among all of them, strangers of a megabyte among them).
std::vector<std::string> damagedForms(const std::string& good, std::mt19937& random, int cuts, int rounds,
                                      std::size_t swaps) {
    std::vector<std::string> forms{"", "null", "[]", "\"text\"", std::string(1, '\0') + good};
    for (int i = 1; i <= cuts; ++i) forms.push_back(good.substr(0, good.size() * i / (cuts + 1)));
    for (int i = 0; i < rounds; ++i) {
        const auto bytes = corruptBytes(std::vector<std::uint8_t>(good.begin(), good.end()), random);
        forms.emplace_back(bytes.begin(), bytes.end());
        forms.push_back(corruptJSONText(good, random));
    }
    std::vector<json> strangers = jsonStrangers();
    strangers.push_back(std::string(1 << 20, 'x'));
    strangers.push_back(json::array({std::string(1 << 20, '9')}));
    std::vector<std::string> swapped;
    forEachValueSwapped(
        json::parse(good), [&](const json& changed) { swapped.push_back(changed.dump()); }, true, strangers);
    const std::size_t step = std::max<std::size_t>(1, swapped.size() / std::max<std::size_t>(1, swaps));
    for (std::size_t i = 0; i < swapped.size(); i += step) forms.push_back(std::move(swapped[i]));
    return forms;
}

class EmbyAnswersCorruptionTest : public EmbyClientTest {
protected:
    void SetUp() override {
        EmbyClientTest::SetUp();
        const std::string origin = emby.origin();
        port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
    }

    // The built-in answer of the fake server to one request of the signed-in member.
    std::string realAnswer(std::string_view method, const std::string& target, const std::string& body = {}) {
        RawHTTPClient raw(port);
        std::string head = std::string(method) + " /emby" + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Emby-Token: token-alice\r\n" +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n";
        EXPECT_TRUE(raw.send(head + body));
        auto answer = raw.readResponse();
        EXPECT_TRUE(answer && answer->status == 200) << target;
        EXPECT_TRUE(answer && platform::parseJSON(answer->body)) << target;
        return answer ? answer->body : std::string("{}");
    }

    // Serves `forms` in turn, each with status 200 (and every eleventh with a failure status), at
    // `pattern`, to `call`; each run must end with a value or the client's own failure, and `check`
    // holds for each value.
    template <class T>
    void expectSound(const char* name, std::string method, std::string pattern, const std::vector<std::string>& forms,
                     std::function<platform::Task<T>()> call, std::function<void(const T&)> check = {}) {
        std::mutex lock;
        std::string current;
        int status = 200;
        emby.on(method, pattern, [&](const FakeEmbyRequest&) {
            std::lock_guard<std::mutex> held(lock);
            return FakeEmbyServer::jsonText(status, current);
        });
        std::size_t values = 0, refusals = 0;
        for (std::size_t i = 0; i < forms.size(); ++i) {
            {
                std::lock_guard<std::mutex> held(lock);
                current = forms[i];
                status = i % 11 == 10 ? (i % 2 ? 500 : 401) : 200;
            }
            try {
                T value = runTask(call(), {}, std::chrono::seconds(30));
                ++values;
                if (check) check(value);
            } catch (const ZeroRerid&) {
                ++refusals;
            } catch (const platform::URLError&) {
                ++refusals;
            } catch (const platform::BlockingWaitTimeout&) {
                ADD_FAILURE() << name << ": no end in sight for " << forms[i].substr(0, 300);
            } catch (const std::exception& error) {
                ADD_FAILURE() << name << ": threw " << typeid(error).name() << " (" << error.what() << ") for "
                              << forms[i].substr(0, 300);
            }
            if (HasFailure()) break;
        }
        emby.endHandlers();
        // The damage leaves answers that are read and answers that are refused.
        EXPECT_GT(values, 0u) << name;
        EXPECT_GT(refusals, 0u) << name;
    }

    std::uint16_t port = 0;
    std::unique_ptr<EmbyClient> client = makeClient();
};

TEST_F(EmbyAnswersCorruptionTest, DamagedAnswersOfEveryCallEndInAValueOrTheClientsOwnFailure) {
    std::mt19937 random(20270103);
    const EmbySession alice = session();

    const std::string signIn = realAnswer("POST", "/Users/AuthenticateByName", R"({"Username":"alice","Pw":"secret"})");
    expectSound<EmbySession>(
        "sign-in", "POST", "/Users/AuthenticateByName", damagedForms(signIn, random, 16, 30, 60),
        [&] { return client->authenticate(emby.serverURL(), "alice", "secret"); },
        [](const EmbySession& made) {
            // A session whose token cannot travel in a header is never made.
            EXPECT_FALSE(made.accessToken.empty());
            EXPECT_EQ(made.accessToken.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
        });

    const std::string views = realAnswer("GET", "/Users/u-alice/Views");
    const auto viewForms = damagedForms(views, random, 24, 40, 120);
    expectSound<std::vector<EmbyLibrary>>(
        "libraries", "GET", "/Users/*/Views", viewForms, [&] { return client->libraries(alice); },
        [](const std::vector<EmbyLibrary>& libraries) {
            EXPECT_FALSE(libraries.empty());
            for (const auto& library : libraries) EXPECT_FALSE(library.id.empty());
        });

    const std::string films = realAnswer("GET", "/Users/u-alice/Items?ParentId=lib-films&Recursive=true&Fields=" +
                                                    std::string(EmbyClient::itemFields));
    const auto filmForms = damagedForms(films, random, 24, 40, 150);
    expectSound<std::vector<EmbyMediaItem>>("library items", "GET", "/Users/*/Items", filmForms,
                                            [&] { return client->items(alice, "lib-films"); });
    expectSound<MobileEmbyPage>(
        "items page", "GET", "/Users/*/Items", filmForms,
        [&] { return client->itemsPage(alice, "lib-films", "", 0, 20, false, false, true); },
        [](const MobileEmbyPage& page) {
            for (const auto& item : page.items) EXPECT_FALSE(item.id.empty());
            if (page.next) {
                EXPECT_GT(*page.next, 0);
            }
        });
    // Each season's episodes are asked with the same damaged answer: a short run keeps it bounded.
    expectSound<std::vector<EmbySeason>>("seasons", "GET", "/Users/*/Items", damagedForms(films, random, 6, 8, 12),
                                         [&] { return client->seasons(alice, "series-1"); });

    const std::string one = realAnswer("GET", "/Users/u-alice/Items/film-1?Fields=Chapters");
    const auto oneForms = damagedForms(one, random, 24, 40, 150);
    expectSound<EmbyMediaItem>("one item", "GET", "/Users/*/Items/*", oneForms,
                               [&] { return client->item(alice, "film-1"); });
    expectSound<std::vector<EmbyPlaybackMarker>>(
        "chapters", "GET", "/Users/*/Items/*", oneForms, [&] { return client->chapterMarkers(alice, "film-1"); },
        [](const std::vector<EmbyPlaybackMarker>& markers) {
            for (const auto& marker : markers) EXPECT_FALSE(marker.type.empty());
        });

    const std::string resume = realAnswer("GET", "/Users/u-alice/Items/Resume");
    expectSound<std::vector<EmbyHistoryEntry>>("resume list", "GET", "/Users/*/Items/Resume",
                                               damagedForms(resume, random, 16, 30, 80),
                                               [&] { return client->resumeItems(alice); });

    const std::string publicInfo = realAnswer("GET", "/System/Info/Public");
    expectSound<std::string>(
        "public server id", "GET", "/System/Info/Public", damagedForms(publicInfo, random, 12, 30, 60),
        [&] { return client->publicServerID(alice); }, [](const std::string& id) { EXPECT_FALSE(id.empty()); });
    const std::string info = realAnswer("GET", "/System/Info");
    expectSound<std::vector<std::string>>(
        "declared addresses", "GET", "/System/Info", damagedForms(info, random, 12, 30, 60),
        [&] { return client->declaredServerAddresses(alice); },
        [](const std::vector<std::string>& addresses) {
            for (const auto& address : addresses) EXPECT_FALSE(address.empty());
        });

    const std::string playback = json::parse(fixtureText("playback"))["playbackInfo"]["mkv-1"].dump();
    const EmbyMediaItem film = itemOf("mkv-1", "mkv", "/media/films/direct.mkv");
    expectSound<EmbyPlaybackSource>("playback info", "POST", "/Items/*/PlaybackInfo",
                                    damagedForms(playback, random, 24, 40, 150), [&] {
                                        return client->playbackSource(alice, film, false, true, std::nullopt, false);
                                    });
}

// An item list nested past the reader's limit is no answer to every reader of items alike: the
// library's items (read one item at a time) and a page of them (read whole) take the same answers.
TEST_F(EmbyAnswersCorruptionTest, AnItemListNestedPastTheLimitIsRefusedByEveryReaderOfItems) {
    const EmbySession alice = session();
    const json films = json::parse(realAnswer("GET", "/Users/u-alice/Items?ParentId=lib-films&Recursive=true&Fields=" +
                                                         std::string(EmbyClient::itemFields)));
    const std::size_t count = films["Items"].size();
    ASSERT_GT(count, 0u);
    // The first item holds a value nested so that the answer's deepest array stands `depth` levels
    // down (the answer, its list and the item are three).
    const auto nested = [&](std::size_t depth) {
        std::string text = films.dump();
        const std::string key = R"({"Deep":)" + std::string(depth - 3, '[') + std::string(depth - 3, ']') + ",";
        const std::size_t list = text.find(R"("Items":[{)");
        EXPECT_NE(list, std::string::npos);
        text.replace(list + 9, 1, key);
        return text;
    };
    struct Case {
        std::size_t depth;
        bool read;
    };
    std::string current;
    emby.on("GET", "/Users/*/Items", [&](const FakeEmbyRequest&) { return FakeEmbyServer::jsonText(200, current); });
    for (const Case c : {Case{platform::largestJSONNesting, true}, Case{platform::largestJSONNesting + 1, false},
                         Case{1'000'000, false}}) {
        current = nested(c.depth);
        ASSERT_TRUE(json::accept(current)) << c.depth;
        const auto items = runTask(client->items(alice, "lib-films"), {}, std::chrono::seconds(30));
        EXPECT_EQ(items.size(), c.read ? count : 0u) << c.depth;
        try {
            const auto page = runTask(client->itemsPage(alice, "lib-films", "", 0, 20, false, false, false), {},
                                      std::chrono::seconds(30));
            EXPECT_TRUE(c.read) << c.depth << ": a page was read";
            EXPECT_EQ(page.items.size(), count) << c.depth;
        } catch (const platform::URLError& error) {
            EXPECT_FALSE(c.read) << c.depth << ": " << error.what();
            EXPECT_EQ(error.code(), platform::URLError::cannotParseResponse) << c.depth;
        }
    }
    emby.endHandlers();
}

// An answer past the largest one read is refused as unrecognisable, whatever it holds.
TEST_F(EmbyAnswersCorruptionTest, AnAnswerPastTheLargestReadIsRefused) {
    std::string huge = R"({"Items":[)";
    const std::string view = R"({"Id":"lib-x","Name":"x","CollectionType":"movies"},)";
    while (huge.size() <= largestAnswer) huge += view;
    huge += R"({"Id":"lib-y","Name":"y"}]})";
    emby.on("GET", "/Users/*/Views", [&](const FakeEmbyRequest&) { return FakeEmbyServer::jsonText(200, huge); });
    EXPECT_EQ(embyError(client->libraries(session())).localizedDescription(), unrecognisedAnswer);
    emby.endHandlers();
}

}  // namespace emby_answers_corruption_tests
}  // namespace varnu::testing
