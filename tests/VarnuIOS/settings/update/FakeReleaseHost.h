#pragma once
// A release host on loopback for the update suites: HTTPS under a test authority for the name
// "releases.example.test" (reached through the service's resolver and port hooks, so the app's
// addresses keep the well-known port), publishing a manifest at
// "/releases/ios/stable/latest.json" and a package beside it, plus a second origin
// ("elsewhere.example.test") that a hostile host redirects to.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "Platform/Foundation/SHA256.h"
#include "Platform/Network/IPAddress.h"
#include "VarnuIOS/settings/update/AppUpdateServiceOptions.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"

namespace varnu::testing {

class FakeReleaseHost {
public:
    static constexpr const char* host = "releases.example.test";
    static constexpr const char* otherHost = "elsewhere.example.test";

    FakeReleaseHost() : release_(certificate(host)), other_(certificate(otherHost)) {}

    LoopbackHTTPServer& server() { return release_; }
    LoopbackHTTPServer& other() { return other_; }

    // The manifest of version `version` build `build` whose package is `package` (its size and
    // digest), served at its own path; `edit` changes the manifest before it is published.
    void publish(const std::string& version, long build, std::string package,
                 const std::function<void(nlohmann::json&)>& edit = nullptr) {
        const std::string fileName = "Varnu-" + version + ".ipa";
        nlohmann::json manifest = {{"schemaVersion", 1},
                                   {"platform", "ios"},
                                   {"bundleIdentifier", "com.varnu.ios"},
                                   {"versionName", version},
                                   {"buildNumber", build},
                                   {"minimumOSVersion", "17.0"},
                                   {"signed", false},
                                   {"releaseNotes", {"更稳定的播放", "新的悬浮导航"}},
                                   {"artifact",
                                    {{"fileName", fileName},
                                     {"size", package.size()},
                                     {"sha256", platform::SHA256::hexDigest(std::string_view(package))},
                                     {"url", std::string("https://") + host + "/releases/ios/stable/" + fileName}}}};
        if (edit) edit(manifest);
        const std::string body = manifest.dump();
        release_.route("/releases/ios/stable/latest.json", [body](const LoopbackRequest&) {
            return LoopbackResponse::text(200, body, "application/json");
        });
        packagePath_ = "/releases/ios/stable/" + fileName;
        servePackage([package](const LoopbackRequest&) {
            return LoopbackResponse::text(200, package, "application/octet-stream");
        });
    }
    // Answers the package's path with `handler` (a hostile host's answer).
    void servePackage(LoopbackHTTPServer::Handler handler) { release_.route(packagePath_, std::move(handler)); }
    const std::string& packagePath() const { return packagePath_; }

    // What a service needs to reach this host: its name, the authority, the loopback addresses.
    AppUpdateServiceOptions options() const {
        AppUpdateServiceOptions options;
        options.releaseHost = host;
        options.additionalTrustedRootCertificatesPEM = {authority_.root().certificatePEM};
        options.hostResolver = [](const std::string& name) -> std::optional<std::vector<platform::IPAddress>> {
            if (name == host || name == otherHost) return std::vector{*platform::IPAddress::parse("127.0.0.1")};
            return std::vector<platform::IPAddress>{};
        };
        const int releasePort = release_.port(), otherPort = other_.port();
        options.connectPort = [releasePort, otherPort](const std::string& name, int port) -> std::optional<int> {
            if (port != 443) return std::nullopt;
            if (name == host) return releasePort;
            if (name == otherHost) return otherPort;
            return std::nullopt;
        };
        return options;
    }

private:
    TestCertificate certificate(const char* name) {
        TestCertificateOptions options;
        options.commonName = name;
        options.dnsNames = {name};
        options.ipAddresses = {};
        return authority_.issue(options);
    }

    TestCertificateAuthority authority_;
    LoopbackHTTPServer release_;
    LoopbackHTTPServer other_;
    std::string packagePath_;
};

}  // namespace varnu::testing
