#pragma once
// Runs a command-line tool for a test (ffmpeg, dvdauthor, genisoimage, ...) without a shell, so
// paths and texts reach it exactly as given.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnu::testing {

struct ProcessOptions {
    std::optional<std::filesystem::path> workingDirectory;
    // Standard output and error are appended to this file; without it standard output is captured
    // in ProcessResult::output and standard error is discarded.
    std::optional<std::filesystem::path> outputLog;
    std::vector<std::string> environment;  // extra "NAME=value" entries
};

struct ProcessResult {
    int exitCode = -1;   // -1: could not start, or ended by a signal; 127: program not found
    std::string output;  // standard output, when no log was asked for
};

// Runs argv[0] (looked up in PATH) with the rest as its arguments and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Whether an executable of that name is on the PATH.
bool programAvailable(const std::string& program);

}  // namespace varnu::testing
