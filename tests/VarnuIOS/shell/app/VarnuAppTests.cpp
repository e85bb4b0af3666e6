// The application type as a process starts it: a fresh process (this test program again) whose
// environment names a locale, or none at all as in a plain root shell, makes the app and formats
// an amount the way the wallet does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/shell/app/VarnuApp.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu_app_tests {

using namespace varnu;
using namespace varnu::testing;

namespace {

constexpr const char* probeVariable = "VARNU_APP_LOCALE_PROBE";

// NAME=value, an entry of a process's environment.
std::string assignment(const char* name, const std::string& value) {
    std::string entry(name);
    entry.append("=").append(value);
    return entry;
}

}  // namespace

// Runs only inside the fresh process that the test below starts: makes the app as the process
// entry does and prints the locale in force and an amount as the wallet shows it.
TEST(VarnuAppProcess, PrintsItsLocaleAndAnAmount) {
    if (!std::getenv(probeVariable)) GTEST_SKIP() << "runs in the process that the locale test starts";
    VarnuApp app;
    std::cout << "locale=" << platform::currentLocaleIdentifier() << " amount=" << groupedInteger(12800) << std::endl;
}

TEST(VarnuAppLocale, TheMembersLocaleOrChineseWhenTheEnvironmentNamesNone) {
    struct Case {
        std::vector<std::string> environment;  // all the process gets
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, "locale=zh_CN amount=12,800"},
        {{"LANG=C.UTF-8"}, "locale=zh_CN amount=12,800"},
        {{"LC_ALL=POSIX", "LANG=de_DE.UTF-8"}, "locale=zh_CN amount=12,800"},
        {{"LANG=de_DE.UTF-8"}, "locale=de_DE amount=12.800"},
        {{"LC_ALL=en_US.UTF-8"}, "locale=en_US amount=12,800"},
    };
    ScratchDirectory home("app-locale");
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    for (const auto& c : cases) {
        std::vector<std::string> argv{"env", "-i", assignment(probeVariable, "1"),
                                      assignment("HOME", home.path().string()),
                                      assignment("VARNU_HOME", home.path().string())};
        argv.insert(argv.end(), c.environment.begin(), c.environment.end());
        argv.push_back(self.string());
        argv.push_back(std::string("--gtest_filter=VarnuAppProcess.*"));
        const ProcessResult result = runProcess(argv);
        SCOPED_TRACE(::testing::PrintToString(c.environment));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    }
}

}  // namespace varnu_app_tests
