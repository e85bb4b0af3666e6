#pragma once
// A loopback origin that serves a fixture directory (ranges honoured) and records every request,
// with routes a test can put in front of it. Shared by the VOD reader and carriage probe suites.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace halvex::testing {

using varnu::testing::readTextFile;

// Serves the files of `directory` under "/" (404 for anything else).
inline void serveDirectory(varnu::testing::LoopbackHTTPServer& server, const std::filesystem::path& directory) {
    server.setFallback([directory](const varnu::testing::LoopbackRequest& request) {
        const auto file = directory / request.path.substr(1);
        if (request.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
            return varnu::testing::LoopbackResponse::text(404, "not found");
        }
        return varnu::testing::LoopbackResponse::ranged(request, readTextFile(file));
    });
}

}  // namespace halvex::testing
