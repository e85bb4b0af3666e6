#pragma once
// Which tests of an area's test program one CTest test runs. All the suites of an area of tests/
// are compiled into one program (cmake/Varnu.cmake, varnu_add_test); each CTest test runs it with
// --varnu_test_sources=FILE,... (paths from the source tree's root) and so runs the tests defined
// in those files only. TestMain.cpp applies this to GoogleTest's registry.
#include <string>
#include <string_view>
#include <vector>

namespace varnu::testing {

// A test as GoogleTest registered it: its suite, its name and the file that defines it (__FILE__).
struct RegisteredTest {
    std::string suite;
    std::string name;
    std::string file;
};

struct TestSelection {
    std::vector<std::string> excluded;  // the full names (Suite.Name) of the program's other tests
    std::string error;                  // why the program must not run at all (empty: it may)
};

// Whether `file`, a __FILE__ (absolute, or relative to the build directory when the compiler was
// given a relative path, as ccache does under its base directory), is `source`, a path from the
// source tree's root. Compares whole path components from the end.
bool isSameSource(std::string_view file, std::string_view source);

// The tests that come from `sources`. An error when none does (a path that matches nothing must not
// turn a suite into a pass), and when a suite has tests in a selected file and in one that is not:
// two files of one program that use one suite name (with fixture classes of one name, one of
// them would be run with the other's code).
TestSelection selectTests(const std::vector<RegisteredTest>& tests, const std::vector<std::string>& sources);

// A --gtest_filter value that keeps what `filter` selects minus the `excluded` full names.
std::string filterWithout(const std::string& filter, const std::vector<std::string>& excluded);

// The comma-separated list of --varnu_test_sources.
std::vector<std::string> splitSources(std::string_view list);

}  // namespace varnu::testing
