#pragma once
// What the downloader suites share: a scratch home whose keychain is the process keychain, a
// client on short time-outs, configurations of the loopback servers and a way to run a task of
// the client from the test body.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu::testing {

inline DownloaderConfig downloaderConfig(DownloaderKind kind, std::string url, std::string username = "varnu", std::string id = {}) {
    DownloaderConfig config;
    config.id = id.empty() ? (kind == DownloaderKind::qbittorrent ? "QB-1" : "TR-1") : std::move(id);
    config.kind = kind;
    config.name = kind == DownloaderKind::qbittorrent ? "家里的 qB" : "NAS Transmission";
    config.url = std::move(url);
    config.username = std::move(username);
    config.group = "default";
    return config;
}

inline DownloaderClient::Options quickClientOptions() {
    DownloaderClient::Options options;
    options.requestTimeout = 10;
    options.resourceTimeout = 20;
    options.waitsForConnectivity = false;
    return options;
}

// Runs a task of a client on the shared pool and gives its value (rethrowing its error).
template <class T>
T await(platform::Task<T> task) {
    platform::BlockingWaitOptions options;
    options.timeLimit = std::chrono::seconds(30);
    return platform::blockingWait(std::move(task), std::move(options));
}

// The member-facing text of what `task` throws, or "" when it succeeds.
template <class T>
std::string failureOf(platform::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const platform::Error& error) {
        return error.localizedDescription();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return {};
}

inline DownloadTask taskWithID(std::string id) {
    DownloadTask task;
    task.id = std::move(id);
    return task;
}

class KeychainHome : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
    }
    void TearDown() override { platform::Keychain::setShared(nullptr); }

    ScratchDirectory scratch{"downloaders"};
    std::shared_ptr<platform::Keychain> keychain;
};

}  // namespace varnu::testing
