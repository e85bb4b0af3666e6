// A process the directory kill suite kills: it opens the catalog directory under the folder given on
// its command line for the suite's session and scope, writes "<folder>.ready", then installs the
// three versions of the suite's directory in turn, again and again, until it is killed. Each
// installation is the sequence the app runs: the missing bodies found, stored chunk by chunk, and
// the version activated. After each stored chunk and each activation it writes the number of steps
// done so far to "<folder>.steps", so the suite can kill it at a chosen step.
#include <fstream>
#include <string>

#include "Platform/Concurrency/BlockingWait.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "tests/VarnuIOS/catalog/DirectoryInstallKillSupport.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    varnu::MobileDirectoryDatabase database(root, [](const std::string&) {});
    namespace kill = varnu::testing::directory_install_kill;
    platform::blockingWait(
        database.open(kill::session(), varnu::testing::fixtureServerKey(), kill::roots(), true, {}, false));
    std::vector<varnu::testing::DirectoryFixture> versions;
    for (int v = 0; v < kill::versionCount; ++v) versions.push_back(kill::directoryVersion(v));
    std::ofstream(root.string() + ".ready") << "ready";
    const std::string steps = root.string() + ".steps";
    long done = 0;
    auto step = [&] {
        const std::string work = steps + ".tmp";
        std::ofstream(work) << ++done;
        std::filesystem::rename(work, steps);
    };
    for (int round = 0;; ++round) {
        platform::blockingWait(varnu::testing::installDirectory(database, kill::session(),
                                                                versions[round % kill::versionCount], kill::roots(),
                                                                step));
    }
}
