// Localized standard comparison: digit runs by value, case and width ignored first, then a fixed
// order for texts that only differ there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Foundation/TextCompare.h"

using platform::ComparisonResult;
using platform::localizedStandardCompare;

TEST(TextCompare, OrdersAsAFileBrowserDoes) {
    struct Case { const char* a; const char* b; ComparisonResult expected; };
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
    EXPECT_EQ(static_cast<int>(ab), -static_cast<int>(ba));
    EXPECT_NE(localizedStandardCompare("abc", "ａｂｃ", "en_US"), ComparisonResult::orderedSame);
    // Yet they sort together, ahead of what follows at the primary level.
    EXPECT_EQ(localizedStandardCompare("ABC", "abd", "en_US"), ComparisonResult::orderedAscending);
}

TEST(TextCompare, SortsServerLabelsByNumericValue) {
    std::vector<std::string> labels = {"节点10", "Varnu", "节点2", "node 1", "Node 11", "节点1"};
    std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
        return localizedStandardCompare(a, b, "zh-Hans") == ComparisonResult::orderedAscending;
    });
    // Chinese collation puts Han before Latin; English the other way round.
    EXPECT_EQ(labels, (std::vector<std::string>{"节点1", "节点2", "节点10", "node 1", "Node 11", "Varnu"}));
    std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
        return localizedStandardCompare(a, b, "en") == ComparisonResult::orderedAscending;
    });
    EXPECT_EQ(labels, (std::vector<std::string>{"node 1", "Node 11", "Varnu", "节点1", "节点2", "节点10"}));
}

TEST(TextCompare, CurrentLocaleFormWorks) {
    EXPECT_EQ(localizedStandardCompare("a2", "a10"), ComparisonResult::orderedAscending);
}

TEST(TextCompare, CaseInsensitiveCompareIgnoresCaseInEveryLocale) {
    using platform::localizedCaseInsensitiveCompare;
    for (const char* locale : {"en_US", "en_US_POSIX", "zh-Hans", ""}) {
        EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "Banana", locale), ComparisonResult::orderedAscending) << locale;
        EXPECT_EQ(localizedCaseInsensitiveCompare("ABC", "abc", locale), ComparisonResult::orderedSame) << locale;
        // Digits compare one by one, unlike the standard compare.
        EXPECT_EQ(localizedCaseInsensitiveCompare("a10", "a2", locale), ComparisonResult::orderedAscending) << locale;
    }
    EXPECT_EQ(localizedCaseInsensitiveCompare("é", "e", "en_US"), ComparisonResult::orderedDescending);
}
