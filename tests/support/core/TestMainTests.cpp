// The entry of the test programs: which of an area program's tests one CTest test runs.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/core/TestSelection.h"

namespace test_main_tests {

using varnu::testing::RegisteredTest;

// Each row pairs a compiler's file path with a source path. The "othertests" and "MyUUIDTests.cpp"
// rows end in the same characters as the source or its file name, yet must not match, since whole
// components are compared. The bare "UUIDTests.cpp" has one component against the source's four,
// and an empty source matches nothing.
TEST(TestMainSources, AFileIsItsSourceWhateverFormTheCompilerWasGiven) {
    struct Case {
        const char* file;
        const char* source;
        bool same;
    };
    const Case cases[] = {
        {"/work/tree/tests/Platform/Foundation/UUIDTests.cpp", "tests/Platform/Foundation/UUIDTests.cpp", true},
        {"../tests/Platform/Foundation/UUIDTests.cpp", "tests/Platform/Foundation/UUIDTests.cpp", true},  // ccache
        {"tests/Platform/Foundation/UUIDTests.cpp", "tests/Platform/Foundation/UUIDTests.cpp", true},
        {"/work/tree/tests/./Platform/x/../Foundation/UUIDTests.cpp", "tests/Platform/Foundation/UUIDTests.cpp", true},
        {"/work/tree/tests/Platform/Foundation/UUIDTests.cpp", "tests/Platform/Foundation/URLTests.cpp", false},
        {"/work/tree/othertests/Platform/Foundation/UUIDTests.cpp", "tests/Platform/Foundation/UUIDTests.cpp", false},
        {"/work/tree/tests/Platform/Foundation/MyUUIDTests.cpp", "tests/Platform/Foundation/UUIDTests.cpp", false},
        {"UUIDTests.cpp", "tests/Platform/Foundation/UUIDTests.cpp", false},
        {"/work/tree/tests/UUIDTests.cpp", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(varnu::testing::isSameSource(c.file, c.source), c.same) << c.file << " against " << c.source;
    }
}

// Runs the selection on a made-up registry, so no result depends on the tests this program really
// holds. Suite Shared is split over BTests.cpp and CTests.cpp: choosing one of them is refused,
// choosing both is accepted because no file of the suite is then left outside.
TEST(TestMainSelection, KeepsTheTestsOfItsFilesAndRefusesWhatCouldPassUnrun) {
    const std::vector<RegisteredTest> program{
        {"Alpha", "One", "/t/tests/d/ATests.cpp"},    {"Alpha", "Two", "/t/tests/d/ATests.cpp"},
        {"Beta", "One", "../tests/d/BTests.cpp"},     {"Shared", "FromB", "../tests/d/BTests.cpp"},
        {"Shared", "FromC", "/t/tests/d/CTests.cpp"}, {"Prefix/Typed/0", "Runs", "/t/tests/d/DTests.cpp"},
    };
    struct Case {
        std::vector<std::string> sources;
        std::vector<std::string> excluded;
        // Only part of the message is compared, so the rest of its wording can change without
        // touching the table.
        std::string error;  // a part of the message; empty: none
    };
    // The excluded names stand in the order of the registry above, because the vectors are
    // compared element by element. Support.cpp defines no test in it, which is accepted as long as
    // another named file does.
    const std::vector<Case> cases{
        {{"tests/d/ATests.cpp"}, {"Beta.One", "Shared.FromB", "Shared.FromC", "Prefix/Typed/0.Runs"}, ""},
        {{"tests/d/DTests.cpp", "tests/d/Support.cpp"},
         {"Alpha.One", "Alpha.Two", "Beta.One", "Shared.FromB", "Shared.FromC"},
         ""},
        {{"tests/d/BTests.cpp", "tests/d/CTests.cpp"}, {"Alpha.One", "Alpha.Two", "Prefix/Typed/0.Runs"}, ""},
        // One suite name in files of two tests: fixtures of one name would share code.
        {{"tests/d/BTests.cpp"}, {}, "the test suite Shared has tests in"},
        {{"tests/d/CTests.cpp"}, {}, "the test suite Shared has tests in"},
        // A path that matches no test's file, or no path at all.
        {{"tests/d/ATest.cpp"}, {}, "no test of this program is defined in tests/d/ATest.cpp"},
        {{"d/ATests.cpp/x"}, {}, "no test of this program"},
        {{}, {}, "names no source file"},
    };
    for (const auto& c : cases) {
        const auto selection = varnu::testing::selectTests(program, c.sources);
        // Names the sources of the failing row, which the expectations below don't print
        // themselves.
        SCOPED_TRACE(::testing::PrintToString(c.sources));
        if (c.error.empty()) {
            EXPECT_EQ(selection.error, "");
            EXPECT_EQ(selection.excluded, c.excluded);
        } else {
            EXPECT_NE(selection.error.find(c.error), std::string::npos) << selection.error;
        }
    }
    // A name GoogleTest's filter syntax cannot exclude exactly is refused rather than let through.
    const auto odd = varnu::testing::selectTests({{"A", "B", "/t/a.cpp"}, {"A-B", "C", "/t/b.cpp"}}, {"a.cpp"});
    // The second test is outside a.cpp and would have to be excluded, but the '-' in "A-B.C" would
    // be read as filter syntax.
    EXPECT_NE(odd.error.find("A-B.C"), std::string::npos) << odd.error;
}

// A filter holds one '-', after which all patterns are negative. So "Foo.*" gets "-A.b" appended,
// while "Foo.*-Foo.Slow" already has its dash and gets ":A.b". A filter that starts with '-'
// counts as having one too.
TEST(TestMainSelection, ExcludedTestsJoinTheCallersFilter) {
    struct Case {
        std::string filter;
        std::vector<std::string> excluded;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"*", {"A.b", "C.d"}, "*-A.b:C.d"},
        {"Foo.*:Bar.*", {"A.b"}, "Foo.*:Bar.*-A.b"},
        {"Foo.*-Foo.Slow", {"A.b"}, "Foo.*-Foo.Slow:A.b"},
        {"-Foo.Slow", {"A.b"}, "-Foo.Slow:A.b"},
        {"*", {}, "*"},
        {"", {"A.b"}, ""},  // matches nothing already
    };
    for (const auto& c : cases) EXPECT_EQ(varnu::testing::filterWithout(c.filter, c.excluded), c.expected) << c.filter;
    // The doubled comma gives no empty entry.
    EXPECT_EQ(varnu::testing::splitSources("a.cpp,b/c.cpp,,d.cpp"),
              (std::vector<std::string>{"a.cpp", "b/c.cpp", "d.cpp"}));
}

// The tests `--gtest_list_tests` prints, as Suite.Name.
std::set<std::string> listed(const std::string& output) {
    // Lines indented by two spaces are tests and belong to the last unindented line, their suite.
    // The set drops the order, so listings compare by content alone.
    std::set<std::string> names;
    std::istringstream lines(output);
    std::string line, suite;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (line.starts_with("  ")) {
            // Cuts at the first space after the indent, which removes a trailing parameter note.
            // Without one, find gives npos, and the huge count that results is clamped by substr
            // to the end of the line.
            names.insert(suite + line.substr(2, line.find(' ', 2) - 2));
        } else {
            // The dot stays on the suite, so "Suite." and "Name" join without a separator.
            suite = line.substr(0, line.find(' '));  // "Suite." or "Suite.  # TypeParam = ..."
        }
    }
    return names;
}

// Starts this same program as a child process to test its real main. No child may run this test
// again, or it would start children without end: two of them only list, one is filtered to
// TestMainSources, and the last is refused before any test runs.
TEST(TestMainProgram, ATestListsAndRunsOnlyItsOwnFilesTestsAndFailsOnAFileWithoutTests) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string source = "tests/support/core/TestMainTests.cpp";  // as CTest names it
    // The expected names come from GoogleTest's own registry, so they hold whatever other suites
    // are linked into the program.
    std::set<std::string> ours;
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const auto& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const auto& test = *suite.GetTestInfo(j);
            if (varnu::testing::isSameSource(test.file(), source)) {
                ours.insert(std::string(test.test_suite_name()) + "." + test.name());
            }
        }
    }
    // Counts the tests defined in this file, so it has to change when one is added or removed. It
    // also stops the test early if the path above no longer matches.
    ASSERT_EQ(ours.size(), 4u);

    const auto all = varnu::testing::runProcess({self, "--gtest_list_tests", "--varnu_test_sources=" + source});
    EXPECT_EQ(all.exitCode, 0) << all.output;
    EXPECT_EQ(listed(all.output), ours);

    const auto filtered = varnu::testing::runProcess(
        {self, "--gtest_list_tests", "--gtest_filter=TestMainSelection.*", "--varnu_test_sources=" + source});
    // The caller's filter and the source selection both apply: the other two suites of this file
    // fall to the filter, tests of other files to the exclusions.
    EXPECT_EQ(listed(filtered.output),
              (std::set<std::string>{"TestMainSelection.ExcludedTestsJoinTheCallersFilter",
                                     "TestMainSelection.KeepsTheTestsOfItsFilesAndRefusesWhatCouldPassUnrun"}));

    const auto run = varnu::testing::runProcess(
        {self, "--gtest_filter=TestMainSources.*", "--varnu_test_sources=" + source});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // TestMainSources holds a single test; a second one would change this summary line.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;

    varnu::testing::ScratchDirectory scratch("test-main");
    varnu::testing::ProcessOptions logged;
    // The refusal is read back from this log below, since main writes it to standard error before
    // it returns 1.
    logged.outputLog = scratch / "none.log";
    const auto none = varnu::testing::runProcess({self, "--varnu_test_sources=tests/support/core/NoSuchTests.cpp"},
                                                 logged);
    EXPECT_EQ(none.exitCode, 1);
    std::ifstream log(*logged.outputLog);
    const std::string message((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("no test of this program is defined in tests/support/core/NoSuchTests.cpp"),
              std::string::npos)
        << message;
}

}  // namespace test_main_tests
