// A deterministic corruption loop over the readers of Emby answers and of the stored records:
// mutated fixture bytes and every value of the fixtures swapped for values of other kinds. Reading
// never crashes, server readers never fail, and what they build survives its stored form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyPlaybackResolution.h"
#include "VarnuIOS/model/emby/EmbyContentPlaybackPreference.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyImageToken.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"
#include "tests/support/core/JSONCorruption.h"
#include "tests/support/emby/FakeEmbyServer.h"

namespace varnu::testing {
namespace {

using nlohmann::json;

// Opened in binary so that the bytes are the ones in the file, without newline translation. A file
// that cannot be opened gives an empty text, which json::parse then rejects with an exception.
std::string fixtureText(const std::string& name) {
    std::ifstream in(FakeEmbyServer::fixturePath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class EmbyCorruptionTest : public ::testing::Test {
protected:
    // Every reader on one value and each object inside it.
    void readAll(const json& value) {
        // Counts scalars as well as objects and arrays; the swapping test uses the count to prove
        // that it really visited a large number of values.
        ++readings;
        if (value.is_object()) readObject(value);
        // Iterating an object yields its values without the keys, so one loop serves both arrays
        // and objects. Nested objects such as media sources and streams are thereby also fed to
        // readers meant for whole items.
        if (value.is_structured()) {
            for (const auto& child : value) readAll(child);
        }
    }

    // A failed ASSERT leaves only this function, not the test. The loops that call it therefore
    // look at HasFatalFailure themselves before going on.
    void readObject(const json& object) {
        // Whatever the object holds, name and type must be filled, since the reader puts defaults
        // in their place.
        EmbyMediaItem item = client.mediaItem(object, session);
        ASSERT_FALSE(item.name.empty());
        ASSERT_FALSE(item.type.empty());
        auto stored = EmbyMediaItem::fromJSON(item.toJSON());
        ASSERT_TRUE(stored);
        // The stored form leaves out access tokens, so the reread item is compared with the item
        // after the same stripping, not with the item itself.
        ASSERT_EQ(*stored, strippingAccessTokens(item));
        // The results of these calls are ignored; they run only to show that odd field values do
        // not bring them down.
        item.displayTitle();
        item.episodeLabel();
        EmbyVersionLabelCache::versionLabel(item);

        EmbyPlaybackStream stream = EmbyPlaybackStream::fromServerObject(object);
        ASSERT_EQ(EmbyPlaybackStream::fromJSON(stream.toJSON()), stream);
        EmbyResourceVersion::fromMediaSource(object);
        client.people(object, session);
        // The last flag is the opposite of v2, so the two rounds cover the pairs false/true and
        // true/false.
        for (bool v2 : {false, true}) {
            client.playbackVariant(object, 0, item, session, "p", v2, !v2);
            resolvePlaybackURL("i", object, "mkv", "p", "u", "d", v2, !v2);
        }
        // The stored readers on the same object: any outcome but a crash.
        EmbyMediaItem::fromJSON(object);
        EmbyHistoryEntry::fromJSON(object);
        EmbySeason::fromJSON(object);
        EmbyDiscIndex::fromJSON(object);
        EmbySession::fromJSON(object);
        EmbyPlaybackStream::fromJSON(object);
        // These two decoders take bytes, not a parsed value, so the object is written out again
        // for them.
        auto bytes = platform::dataFromString(object.dump());
        EmbyPlayerPreferences::decode(bytes);
        EmbyContentPlaybackPreference::decode(bytes);
    }

    EmbyClient client;
    EmbySession session{"http://127.0.0.1:8096/emby", "token", "u", "n", "d"};
    std::size_t readings = 0;
};

TEST_F(EmbyCorruptionTest, MutatedAnswersNeverBreakTheReaders) {
    // The fixed seed gives the same mutations on each run of a build, so a failure can be
    // repeated.
    std::mt19937 random(20240317);
    // The fixtures, and an item answer made of the library's items (so "Items" is met).
    json answer{{"Items", json::parse(fixtureText("library"))["items"]}, {"TotalRecordCount", 3}};
    const std::vector<std::string> sources{fixtureText("library"), fixtureText("playback"), answer.dump()};
    // A pool of characters that matter to a JSON parser, not a pattern: "0-9" stands for the three
    // characters 0, - and 9, and the escaped part for a backslash and the letter n. The letters n,
    // t and f begin null, true and false.
    const std::string structural = "{}[]\",:0-9.eE\\ntf ";
    std::size_t parsed = 0;
    for (int round = 0; round < 1500; ++round) {
        // The rounds take the three sources in turn, 500 rounds each.
        std::string text = sources[round % sources.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        // A cut at position 0 leaves nothing, and the remainder by a size of zero below would be
        // undefined, so the edits stop on an empty text.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::size_t at = random() % text.size();
            switch (random() % 5) {
                case 0: text[at] = structural[random() % structural.size()]; break;
                // erase stops at the end of the text by itself, so a count reaching past it needs
                // no check.
                case 1: text.erase(at, 1 + random() % 16); break;
                case 2: text.insert(at, 1, structural[random() % structural.size()]); break;
                case 3: text.resize(at); break;
                default: text.insert(at, text.substr(random() % text.size(), random() % 32)); break;
            }
        }
        // The streaming reader of item answers reads what the whole-tree reading gives.
        std::vector<EmbyMediaItem> expected;
        // "Items" counts only when it is an array made up entirely of objects. With [{...}, 3] the
        // expected list stays empty; the readable first entry is not kept. Text that does not
        // parse also expects an empty list.
        if (auto value = platform::parseJSON(text); value && value->is_object()) {
            auto items = value->find("Items");
            if (items != value->end() && items->is_array() &&
                std::all_of(items->begin(), items->end(), [](const json& entry) { return entry.is_object(); })) {
                for (const auto& entry : *items) expected.push_back(client.mediaItem(entry, session));
            }
        }
        // Compared for unparseable text too, so the streaming reader must not hand out items it
        // had already read before it met the broken part.
        ASSERT_EQ(client.mediaItems(platform::dataFromString(text), session), expected) << text.substr(0, 200);
        if (auto value = platform::parseJSON(text)) {
            ++parsed;
            readAll(*value);
            if (HasFatalFailure()) return;
        }
    }
    // Guards against a loop that proves nothing because nearly all mutated texts were rejected by
    // the parser.
    EXPECT_GT(parsed, 50u);
}

TEST_F(EmbyCorruptionTest, EveryValueSwappedForAnotherKindIsReadAsItsDefault) {
    // One or more values of each JSON kind, with extremes: 1e300 and the 23-digit text lie far
    // beyond 64-bit integers, and the mixed array holds elements of differing kinds.
    const std::vector<json> strangers{nullptr, true, 1, -1, 1e300, -0.5, "", "text", "12345678901234567890123", json::array(),
                                      json::object(), json::array({1, "a", nullptr})};
    // Every leaf and branch of each item and answer of the fixtures, one at a time.
    std::vector<json> entities;
    // Items sit in an array under "items" while playback answers are the values of an object under
    // "playbackInfo", so each fixture is checked for both shapes.
    for (const std::string name : {"library", "playback"}) {
        const json fixture = json::parse(fixtureText(name));
        if (auto items = fixture.find("items"); items != fixture.end()) {
            for (const auto& item : *items) entities.push_back(item);
        }
        if (auto answers = fixture.find("playbackInfo"); answers != fixture.end()) {
            for (auto it = answers->begin(); it != answers->end(); ++it) entities.push_back(it.value());
        }
    }
    for (const auto& entity : entities) {
        forEachValueSwapped(
            entity,
            [&](const json& changed) {
                // The walk over the swaps cannot be stopped from in here, so after a fatal failure
                // the remaining calls do nothing and the loop outside returns.
                if (!HasFatalFailure()) readAll(changed);
            },
            true, strangers);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(readings, 1000u);
}

}  // namespace
}  // namespace varnu::testing
