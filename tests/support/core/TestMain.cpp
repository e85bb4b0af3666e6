// The entry of every test program (in place of GoogleTest's own main). A program holds all the suites
// of one area of tests/; --varnu_test_sources=FILE,... (what CTest passes for each test) keeps the
// tests defined in those files, together with any --gtest_filter, and refuses to run when the files
// select no test or share a suite name with another test's files (TestSelection.h). Without the
// argument the program runs all its tests, as GoogleTest's main would.
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "tests/support/core/TestSelection.h"

namespace {

constexpr std::string_view sourcesFlag = "--varnu_test_sources=";

std::vector<varnu::testing::RegisteredTest> registeredTests() {
    std::vector<varnu::testing::RegisteredTest> tests;
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const auto& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const auto& test = *suite.GetTestInfo(j);
            tests.push_back({test.test_suite_name(), test.name(), test.file()});
        }
    }
    return tests;
}

// Suites that stand for the app make zh_CN the process's default locale, as the app does at its
// start (platform::adoptDefaultLocale). A later suite of the same program then collated and
// formatted in it: a library order sorted by the locale passed alone and failed after them. Each
// test ends with the default locale it started with.
class DefaultLocaleKept : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { held_ = icu::Locale::getDefault(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(held_, status);
    }

private:
    icu::Locale held_;
};

}  // namespace

int main(int argc, char** argv) {
    // GoogleTest keeps the arguments as given (with ours) for the processes of its death tests.
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new DefaultLocaleKept);
    std::optional<std::vector<std::string>> sources;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with(sourcesFlag)) {
            sources = varnu::testing::splitSources(std::string_view(argv[i]).substr(sourcesFlag.size()));
        }
    }
    if (sources) {
        const auto selection = varnu::testing::selectTests(registeredTests(), *sources);
        if (!selection.error.empty()) {
            std::cerr << argv[0] << ": " << selection.error << std::endl;
            return 1;
        }
        GTEST_FLAG_SET(filter, varnu::testing::filterWithout(GTEST_FLAG_GET(filter), selection.excluded));
    }
    return RUN_ALL_TESTS();
}
