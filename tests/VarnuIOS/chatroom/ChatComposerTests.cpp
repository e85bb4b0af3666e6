// The composer's rules apart from the window: which slash commands show for a draft and what a
// tap leaves, how a commands or catalogue reply is read (absent, null, a bad element), the recent
// stickers, the emoji palette, and the wallpapers' stored choices, dimming and refused imports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/chatroom/ChatAttributedText.h"
#include "VarnuIOS/chatroom/ChatWallpaper.h"
#include "VarnuIOS/chatroom/PortalChatComposer.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/RunTask.h"

namespace chat_composer_tests {

using namespace varnu;
using platform::ui::ColorScheme;
using varnu::testing::ScratchDirectory;

// Keeps the order and drops the descriptions, so the comparisons below pin which commands match
// and in what sequence, while the wording beside them can change.
std::vector<std::string> commandTexts(const std::vector<ChatCommand>& commands) {
    std::vector<std::string> texts;
    for (const auto& c : commands) texts.push_back(c.command);
    return texts;
}

TEST(ChatCommandSuggestions, WhatShowsForADraftAndWhatATapLeaves) {
    const auto all = ChatCommandSuggestions::builtIn();
    struct Case {
        std::string draft;
        bool shown;
        std::vector<std::string> matching;
    };
    // Leading blanks and letter case are ignored, so "  /LO" finds "/lottery". "/zz" still shows,
    // with nothing in it: showing depends on the draft's form, not on a match. A space followed by
    // an argument hides the list, while a trailing newline does not.
    for (const Case& c : std::vector<Case>{{"/", true, {"/lottery", "/red"}},
                                           {"  /LO", true, {"/lottery"}},
                                           {"/lottery 5", false, {}},
                                           {"hi /lottery", false, {}},
                                           {"/zz", true, {}},
                                           {"/red\n", true, {"/red"}}}) {
        EXPECT_EQ(ChatCommandSuggestions::isShown(c.draft), c.shown) << c.draft;
        // The empty lists in the hidden rows are only placeholders; what matching returns for such
        // drafts is not pinned.
        if (c.shown) {
            EXPECT_EQ(commandTexts(ChatCommandSuggestions::matching(all, c.draft)), c.matching) << c.draft;
        }
    }
    // What a tap leaves depends on the command: "/red" gains a trailing space, "/lottery" does
    // not.
    EXPECT_EQ(ChatCommandSuggestions::chosen({"/lottery", ""}), "/lottery");
    EXPECT_EQ(ChatCommandSuggestions::chosen({"/red", ""}), "/red ");
}

TEST(ChatCommandSuggestions, RepliesWithoutTheListEmptyItAndBadOnesKeepIt) {
    using nlohmann::json;
    // An absent key must give an engaged result, since it is dereferenced here without a check. An
    // explicit null gives no value, which lets a caller tell "no commands" from a reply it cannot
    // read.
    EXPECT_EQ(ChatCommandSuggestions::commandsOf(json::object())->size(), 0u);
    EXPECT_FALSE(ChatCommandSuggestions::commandsOf(json{{"commands", nullptr}}));
    // One element without a description refuses the whole reply.
    EXPECT_FALSE(ChatCommandSuggestions::commandsOf(json{{"commands", json::array({json{{"command", "/x"}}})}}));
    // The unknown field "x" must not count as damage, so a reply may carry more than is read here.
    auto read = ChatCommandSuggestions::commandsOf(
        json{{"commands", json::array({json{{"command", "/roll"}, {"description", "掷骰子"}, {"x", 1}}})}});
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<ChatCommand>{{"/roll", "掷骰子"}}));
}

TEST(ChatStickerPicker, CatalogueRepliesKeepOnlyUsableItemsAndRecentsFollowTheStoredOrder) {
    using nlohmann::json;
    // Fills in every field, so each item below differs from a usable one only in the value under
    // test.
    auto item = [](std::string id, std::string type, std::string url = "") {
        return json{{"id", id}, {"type", type}, {"label", "l"}, {"url", url}, {"attribution", ""}};
    };
    EXPECT_EQ(ChatStickerPicker::itemsOf(json::object())->size(), 0u);
    EXPECT_FALSE(ChatStickerPicker::itemsOf(json{{"items", nullptr}}));
    // Unlike a commands reply, a bad element costs only itself: three of these four go and the
    // read still succeeds.
    auto kept = ChatStickerPicker::itemsOf(json{
        {"items",
         json::array({item("bqb-00000000000000a1", "sticker"), item("bad id", "sticker"),
                      item("bqb-00000000000000a2", "emoji"), item("g1", "gif", "http://elsewhere.example/a.gif")})}});
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);  // a malformed id, another kind and a refused GIF address are dropped
    EXPECT_EQ((*kept)[0].id, "bqb-00000000000000a1");

    std::vector<ChatRemoteSticker> items{{"a", "sticker", "", "", "", {}, {}},
                                         {"b", "gif", "", "", "", {}, {}},
                                         {"c", "sticker", "", "", "", {}, {}}};
    // Traced through "c,,zz,b,a": the empty part and "zz" find nothing, "b" is a gif, and "c" and
    // "a" remain. They come out in the stored order, although the catalogue holds "a" first.
    auto recent = ChatStickerPicker::recentItems(items, "c,,zz,b,a", "sticker");
    ASSERT_EQ(recent.size(), 2u);  // an unknown id and one of the other kind are skipped
    EXPECT_EQ(recent[0].id, "c");
    EXPECT_EQ(recent[1].id, "a");
    // The keys are spelled out because a list stored under one would no longer be found after a
    // rename.
    EXPECT_EQ(ChatStickerPicker::recentKey("sticker"), "chat.media.recent.sticker");
    EXPECT_EQ(ChatStickerPicker::recentKey("gif"), "chat.media.recent.gif");
}

TEST(PortalChatComposer, ThePaletteAndThePanelKinds) {
    const auto& palette = PortalChatComposer::emojis();
    // An ASSERT, so that a shorter palette stops the test before the index below reads past its
    // end.
    ASSERT_EQ(palette.size(), 24u);
    // The heart needs U+FE0F after it to ask for the emoji form; U+2764 alone may be drawn as a
    // plain text glyph.
    EXPECT_EQ(palette[11], "\u2764\uFE0F");
    ASSERT_EQ(PortalChatComposer::panelKinds().size(), 3u);
    EXPECT_EQ(PortalChatComposer::panelKinds()[2].label, "GIF 动画");
    // The limit counts whole characters: 239 + 1 = 240 fits and the second emoji goes. Counted in
    // UTF-16 units the first would already reach 241, in UTF-8 bytes 243.
    EXPECT_EQ(ChatMessageInput::cut(std::string(239, 'x') + "😀😀"), std::string(239, 'x') + "😀");
}

TEST(ChatAppearance, StoredChoicesAndDimmingAreReadWithTheirFallbacks) {
    ScratchDirectory scratch{"chat-appearance"};
    {
        platform::UserDefaults fresh(scratch.path() / "fresh.json");
        ChatAppearance appearance(fresh, scratch.path() / "Varnu");
        EXPECT_EQ(appearance.selection(ColorScheme::dark), "default");
        EXPECT_EQ(appearance.selection(ColorScheme::light), "DaySea");
        EXPECT_DOUBLE_EQ(appearance.dimming.get(), 0.2);
    }
    platform::UserDefaults older(scratch.path() / "older.json");
    // The key without a scheme still answers for dark as long as dark has no key of its own.
    older.setString("varnu.chat.background", "Forest");
    // This differs from storing nothing, which gives light "DaySea".
    older.setString("varnu.chat.background.light", "custom");  // no picture: drawn as the default
    // Dimming is held to 0 through 0.7: 5 reads as 0.7 here, and -1 as 0 further down.
    older.setDouble("varnu.chat.background.dimming", 5);
    ChatAppearance appearance(older, scratch.path() / "Varnu");
    EXPECT_EQ(appearance.selection(ColorScheme::dark), "Forest");
    EXPECT_EQ(appearance.selection(ColorScheme::light), "default");
    EXPECT_DOUBLE_EQ(appearance.dimming.get(), 0.7);
    appearance.select("Ocean", ColorScheme::dark);
    EXPECT_EQ(older.stringForKey("varnu.chat.background.dark"), "Ocean");
    EXPECT_EQ(older.stringForKey("varnu.chat.background"), "Forest");  // the older key stays as it was
    older.setDouble("varnu.chat.background.dimming", -1);
    EXPECT_DOUBLE_EQ(ChatAppearance(older, scratch.path() / "Varnu").dimming.get(), 0.0);
    // A value of the wrong type reads like a missing one and gives 0.2, not an end of the range.
    older.setString("varnu.chat.background.dimming", "dark");
    EXPECT_DOUBLE_EQ(ChatAppearance(older, scratch.path() / "Varnu").dimming.get(), 0.2);
}

TEST(ChatAppearance, ARefusedImportChangesNothing) {
    ScratchDirectory scratch{"chat-appearance-import"};
    platform::UserDefaults defaults(scratch.path() / "defaults.json");
    ChatAppearance appearance(defaults, scratch.path() / "Varnu");
    // One byte past the bound, so size alone can refuse it; the second import is small and fails
    // because it is no picture.
    platform::Data tooLarge(ChatAppearance::largestSource + 1, 0);
    EXPECT_ANY_THROW(varnu::testing::runTask(appearance.importCustomImage(tooLarge, ColorScheme::light)));
    EXPECT_ANY_THROW(varnu::testing::runTask(
        appearance.importCustomImage(platform::dataFromString("no picture"), ColorScheme::light)));
    // Selection, picture file and stored key are checked apart, since a partial import could leave
    // just one of them. A "custom" key without its file, for instance, would turn "DaySea" into
    // "default".
    EXPECT_EQ(appearance.selection(ColorScheme::light), "DaySea");
    EXPECT_FALSE(std::filesystem::exists(appearance.file(ColorScheme::light)));
    EXPECT_FALSE(defaults.stringForKey("varnu.chat.background.light"));
}

TEST(ChatAttributedText, ALinkShowsItsTargetAndOnlyHttpTargetsAreLinks) {
    struct Case {
        std::string text, plain, link;
    };
    // A label that differs from its target has the target written after it, so the words cannot
    // hide where the link leads; a label equal to its target is shown once. An empty plain means
    // the text is not checked for that row.
    for (const Case& c :
         std::vector<Case>{{"[官方公告](https://evil.example/x)", "官方公告 (https://evil.example/x)",
                            "https://evil.example/x"},
                           {"[https://a.example/](https://a.example/)", "https://a.example/", "https://a.example/"},
                           {"[点我](javascript:alert(1))", "", ""},
                           {"[本地](file:///etc/passwd)", "", ""}}) {
        const ChatAttributedText read = chatAttributedText(c.text);
        std::string link;
        for (const auto& run : read.runs)
            if (!run.link.empty()) link = run.link;
        EXPECT_EQ(link, c.link) << c.text;
        if (!c.plain.empty()) {
            EXPECT_EQ(read.plainText(), c.plain) << c.text;
        }
    }
}

// A member's message is another member's input: cut and damaged forms of messages that use every
// marker read without a crash, with no more text than they hold, and a link only to an http(s)
// address.
TEST(ChatAttributedText, DamagedMessagesReadSafely) {
    const std::vector<std::string> messages = {
        "**粗体** 与 *斜体* 和 _下划线_ ~~删除~~ `代码` [链接](https://a.example/x?q=1) \\*转义\\*",
        "__强调 *嵌套 ~~三层~~ 文本* 完__ 再 [标签 **粗**](http://b.example:8080/p) 末尾",
        "snake_case_name 与 [坏](javascript:alert(1)) [本地](file:///etc/passwd) `未闭合 *也未闭合 [无目标](",
    };
    // A fixed seed repeats the same draws on each run. The messages share one generator, so adding
    // or reordering them changes the damage done to those that follow.
    std::mt19937 random(20261231);
    for (const std::string& message : messages) {
        // Damage is done to bytes, so it can split a multi-byte character and hand the reader
        // invalid UTF-8.
        const std::vector<std::uint8_t> original(message.begin(), message.end());
        for (int round = 0; round < 2000; ++round) {
            const auto bytes = varnu::testing::corruptBytes(original, random);
            const std::string text(bytes.begin(), bytes.end());
            const ChatAttributedText read = chatAttributedText(text);
            std::size_t shown = 0;
            for (const auto& run : read.runs) {
                shown += run.text.size();
                if (run.link.empty()) continue;
                const auto url = platform::URL::parse(run.link);
                ASSERT_TRUE(url && url->scheme()) << run.link;
                // Schemes are case-insensitive, so a damaged but valid "hTtps" must still pass.
                const std::string scheme = platform::lowercased(*url->scheme());
                EXPECT_TRUE(scheme == "http" || scheme == "https") << run.link;
            }
            // The bound holds even where a target is shown: the four bytes of "[", "](" and ")"
            // go, and only the three of " (" and ")" come in.
            EXPECT_LE(shown, text.size()) << text;
        }
    }
}

// A message is read in one pass: a megabyte of unclosed link openers or of labels without a
// target (a member's message is held to no length the app can trust) reads as its own text,
// where a search to the message's end from every "[" held the chat for minutes.
TEST(ChatAttributedText, AMegabyteOfUnclosedMarkersReadsAsItsText) {
    // For "[x](" this makes 262,144 openers; a search from each to the end would pass over some
    // 137 billion bytes. No time limit is set, so a return to that shows as a test that hardly
    // ends.
    auto repeated = [](std::string_view unit) {
        std::string text;
        while (text.size() < 1024 * 1024) text += unit;
        return text;
    };
    for (const std::string& text : {repeated("[]"), repeated("[x](")}) {
        EXPECT_EQ(chatAttributedText(text).plainText(), text) << text.substr(0, 8);
    }
}

}  // namespace chat_composer_tests
