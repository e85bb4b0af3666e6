/*
 * Decides which registered tests a run keeps and turns the rest into exclusions for GoogleTest's
 * filter. The source list is split first, then each test's file is matched against it by trailing
 * path components, and the names left over are appended to the caller's filter. The functions
 * share no state and report problems through the error text of the result, so a caller must look
 * at that before it uses the exclusions.
 */
#include "tests/support/core/TestSelection.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace varnu::testing {
namespace {

// Normalizes by text alone, without touching the disk: "/t/tests/./x/../d/A.cpp" gives t, tests,
// d, A.cpp. A leading ".." stays as a component, which does no harm as matching starts from the
// end.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (const auto& part : std::filesystem::path(path).lexically_normal()) {
        if (!part.empty() && part != "." && part != "/") parts.push_back(part.string());
    }
    return parts;
}

std::string joined(const std::set<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

}  // namespace

bool isSameSource(std::string_view file, std::string_view source) {
    const auto fileParts = components(file);
    const auto sourceParts = components(source);
    // The size check also keeps std::equal, which is given no end for fileParts, from reading past
    // it.
    if (sourceParts.empty() || sourceParts.size() > fileParts.size()) return false;
    return std::equal(sourceParts.rbegin(), sourceParts.rend(), fileParts.rbegin());
}

// When error is set, excluded may be partly filled or complete and must not be used.
TestSelection selectTests(const std::vector<RegisteredTest>& tests, const std::vector<std::string>& sources) {
    TestSelection selection;
    if (sources.empty()) {
        selection.error = "--varnu_test_sources names no source file";
        return selection;
    }
    // The files of one suite, split by whether they were selected; a suite with both kinds is
    // refused below.
    struct Suite {
        std::set<std::string> selectedFiles, otherFiles;
    };
    std::map<std::string, Suite> suites;
    std::size_t selected = 0;
    for (const auto& test : tests) {
        const bool ours = std::any_of(sources.begin(), sources.end(),
                                      [&](const std::string& source) { return isSameSource(test.file, source); });
        auto& suite = suites[test.suite];
        (ours ? suite.selectedFiles : suite.otherFiles).insert(test.file);
        if (ours) {
            ++selected;
            continue;
        }
        const std::string fullName = test.suite + "." + test.name;
        // Checked only for tests to be excluded, since selected names never enter the filter. A
        // '*' or '?' would act as a wildcard and could drop selected tests as well.
        if (fullName.find_first_of(":-*?") != std::string::npos) {
            selection.error = "the test " + fullName + " has a character of --gtest_filter's syntax in its name";
            return selection;
        }
        selection.excluded.push_back(fullName);
    }
    // One match among all sources is enough; a named file without tests is not reported beside one
    // that has them.
    if (selected == 0) {
        std::set<std::string> named(sources.begin(), sources.end());
        selection.error = "no test of this program is defined in " + joined(named) +
                          " (a source path that matches no test's file would make the suite pass unrun)";
        return selection;
    }
    for (const auto& [name, suite] : suites) {
        if (!suite.selectedFiles.empty() && !suite.otherFiles.empty()) {
            std::set<std::string> files = suite.selectedFiles;
            files.insert(suite.otherFiles.begin(), suite.otherFiles.end());
            selection.error = "the test suite " + name + " has tests in " + joined(files) +
                              ", which belong to different tests of one program: give each file its own suite name";
            return selection;
        }
    }
    return selection;
}

std::string filterWithout(const std::string& filter, const std::vector<std::string>& excluded) {
    if (excluded.empty() || filter.empty()) return filter;  // an empty filter matches nothing already
    // GoogleTest takes what follows the first '-' as negative patterns, so a dash is added only
    // when there is none: "*" becomes "*-A.b:C.d".
    std::string out = filter + (filter.find('-') == std::string::npos ? "-" : ":");
    for (std::size_t i = 0; i < excluded.size(); ++i) out += (i ? ":" : "") + excluded[i];
    return out;
}

std::vector<std::string> splitSources(std::string_view list) {
    std::vector<std::string> sources;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto item = list.substr(0, comma);
        if (!item.empty()) sources.emplace_back(item);
        // The last item has no comma after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return sources;
}

}  // namespace varnu::testing
