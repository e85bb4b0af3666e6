#pragma once
// What the directory kill suite and the process it kills agree on: the session, the library roots
// and three versions of one directory of 240 works whose bodies name their version ("版本 <n>").
#include <string>
#include <vector>

#include "VarnuIOS/model/emby/EmbySession.h"
#include "tests/support/catalog/DirectoryFixtures.h"

namespace varnu::testing::directory_install_kill {

inline constexpr int versionCount = 3;
inline constexpr std::size_t workCount = 240;

inline EmbySession session() {
    return EmbySession{"https://emby.example/emby", "token-1", "user-1", "Member", "device-1"};
}
inline std::vector<std::string> roots() { return {"lib-a", "lib-b"}; }
inline std::string versionTitle(int version) { return "版本 " + std::to_string(version); }

inline DirectoryFixture directoryVersion(int version) {
    auto works = numberedWorks(workCount, 1500, versionTitle(version));
    return makeDirectory(std::move(works), 16, fixtureVersion("kill-" + std::to_string(version)));
}

}  // namespace varnu::testing::directory_install_kill
