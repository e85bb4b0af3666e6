// Localized standard comparison: digit runs by value, case and width ignored first, then a fixed
// order for texts that only differ there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Foundation/TextCompare.h"

using platform::ComparisonResult;
using platform::CaseInsensitiveMatcher;
using platform::localizedCaseInsensitiveCompare;
using platform::localizedCaseInsensitiveContains;
using platform::localizedCaseInsensitiveSortKey;
using platform::localizedStandardCompare;

TEST(TextCompare, OrdersAsAFileBrowserDoes) {
    struct Case { const char* a; const char* b; ComparisonResult expected; };
    // The locale is passed in, so the expected order does not depend on the machine. In "Emby 02"
    // against "emby 1" the case is passed over and the digit runs compare as 2 and 1, so the
    // leading zero does not put the first text ahead.
    const Case cases[] = {
        {"file2", "file10", ComparisonResult::orderedAscending},
        {"file10", "file2", ComparisonResult::orderedDescending},
        {"Season 9", "season 10", ComparisonResult::orderedAscending},
        {"apple", "Banana", ComparisonResult::orderedAscending},
        {"Emby 02", "emby 1", ComparisonResult::orderedDescending},
        {"same", "same", ComparisonResult::orderedSame},
        {"", "a", ComparisonResult::orderedAscending},
        {"resume", "résumé", ComparisonResult::orderedAscending},  // accents still count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localizedStandardCompare(c.a, c.b, "en_US"), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(TextCompare, TextsThatDifferOnlyByCaseOrWidthStillGetAFixedOrder) {
    const auto ab = localizedStandardCompare("abc", "ABC", "en_US");
    const auto ba = localizedStandardCompare("ABC", "abc", "en_US");
    EXPECT_NE(ab, ComparisonResult::orderedSame);
    // Swapping the texts must turn the result round, or std::sort would have no consistent order
    // to work with. Which of the two comes first is left open. The negation relies on ascending
    // and descending having opposite enum values.
    EXPECT_EQ(static_cast<int>(ab), -static_cast<int>(ba));
    EXPECT_NE(localizedStandardCompare("abc", "ａｂｃ", "en_US"), ComparisonResult::orderedSame);
    // Yet they sort together, ahead of what follows at the primary level.
    EXPECT_EQ(localizedStandardCompare("ABC", "abd", "en_US"), ComparisonResult::orderedAscending);
}

TEST(TextCompare, SortsServerLabelsByNumericValue) {
    std::vector<std::string> labels = {"节点10", "Varnu", "节点2", "node 1", "Node 11", "节点1"};
    // Only orderedAscending counts as less, so equal texts yield false, as std::sort requires of
    // its comparator.
    std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
        return localizedStandardCompare(a, b, "zh-Hans") == ComparisonResult::orderedAscending;
    });
    // Chinese collation puts Han before Latin; English the other way round.
    EXPECT_EQ(labels, (std::vector<std::string>{"节点1", "节点2", "节点10", "node 1", "Node 11", "Varnu"}));
    // Sorts the result of the first sort again. No two labels compare equal, so the starting order
    // has no effect on the outcome.
    std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
        return localizedStandardCompare(a, b, "en") == ComparisonResult::orderedAscending;
    });
    EXPECT_EQ(labels, (std::vector<std::string>{"node 1", "Node 11", "Varnu", "节点1", "节点2", "节点10"}));
}

TEST(TextCompare, CurrentLocaleFormWorks) {
    // Without a locale argument the current one applies, so the case rests on 2 being less than
    // 10, not on the letters of a language.
    EXPECT_EQ(localizedStandardCompare("a2", "a10"), ComparisonResult::orderedAscending);
}

TEST(TextCompare, CaseInsensitiveContainsFoldsBothTexts) {
    struct Case {
        std::string text, part;
        bool contained;
    };
    // Matching uses full case folding: "ß" folds to "ss" and so contains "STRASSE" in "Straße",
    // and the Kelvin sign folds to "k". A blank counts like any other character. An empty part is
    // never contained, unlike with std::string::find, and an ill-formed byte does not stop the
    // rest of the text from matching.
    const std::vector<Case> cases = {
        {"Anime Show", "SHOW", true}, {"Anime Show", " ", true},     {"data", "ata ", false},   {"Straße", "STRASSE", true},
        {"Älpler", "äLP", true},      {"动画 剧集 12", "剧集", true}, {"动画 剧集", "剧场", false}, {"KELVIN", "\u212A", true},
        {"abc", "", false},           {"", "a", false},              {"x\xff", "x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localizedCaseInsensitiveContains(c.text, c.part), c.contained) << c.text << " / " << c.part;
        // The reusable matcher has to give the same answer as the one-off call.
        EXPECT_EQ(CaseInsensitiveMatcher(c.part).matches(c.text), c.contained) << c.text << " / " << c.part;
    }
}

TEST(TextCompare, CaseInsensitiveCompareAndItsSortKeysAgree) {
    const std::vector<std::string> texts = {"apple", "Apple", "Banana", "éclair", "eclair", "file10", "file2", "Zebra", "剧集"};
    // Runs each pair in both directions and each text against itself, so equal keys are checked as
    // well.
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            const auto order = localizedCaseInsensitiveCompare(a, b);
            const std::string ka = localizedCaseInsensitiveSortKey(a), kb = localizedCaseInsensitiveSortKey(b);
            // Keys are compared as plain strings, without a collator. A list can thus be sorted by
            // keys computed once per text and still come out in the order of the direct
            // comparison.
            const auto byKey = ka < kb ? ComparisonResult::orderedAscending : kb < ka ? ComparisonResult::orderedDescending : ComparisonResult::orderedSame;
            EXPECT_EQ(order, byKey) << a << " vs " << b;
        }
    }
    // Case alone gives orderedSame here, where the standard comparison falls back to a fixed
    // order.
    EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "APPLE"), ComparisonResult::orderedSame);
    EXPECT_EQ(localizedCaseInsensitiveCompare("eclair", "éclair"), ComparisonResult::orderedAscending);  // accents still count
    // "1" sorts before "2" at the first digit, so file10 comes ahead of file2, the reverse of the
    // standard comparison.
    EXPECT_EQ(localizedCaseInsensitiveCompare("file10", "file2"), ComparisonResult::orderedAscending);   // digit by digit
}
