#pragma once
// Runs the command-line tools that make disc and HLS fixtures, and keeps their results cached in
// the build tree so that parallel suites make each fixture once. Test support only.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varnu::testing {

// The cache root in the build tree (created on first use).
std::filesystem::path discFixtureRoot();

// Runs argv[0] (looked up in PATH) with the arguments in `workingDirectory`, output to `logFile`.
// Throws std::runtime_error naming the tool and the package list when the tool is missing, and
// with the tail of the log when it exits non-zero.
void runFixtureTool(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory,
                    const std::vector<std::string>& environment = {});

// The cached fixture directory `name`: made once by `make(directory)` into a temporary directory
// that is renamed into place, under an exclusive file lock, so concurrent suites wait for one
// maker. Returns the directory.
std::filesystem::path cachedFixture(const std::string& name,
                                    const std::function<void(const std::filesystem::path&)>& make);

void writeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace varnu::testing
