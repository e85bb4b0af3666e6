// scripts/check-layering.sh on small source trees made for the test, and on this repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

namespace fs = std::filesystem;
using varnu::testing::ProcessResult;
using varnu::testing::ScratchDirectory;
using varnu::testing::sourceDirectory;

namespace {

// Makes the parent folders first, because an output stream creates a file but not the folders on
// its path. Text written to a path that already exists replaces what was there, so two cases with
// the same path would leave just the later one on disk.
void write(const fs::path& root, const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // script, a separate process, finds the whole text.
    std::ofstream(root / file) << text;
}

// Runs the script from the source directory with `root` as its one argument. The tree under test
// therefore needs no copy of the script, and the small trees and the repository are judged by the
// same one.
ProcessResult check(const fs::path& root) {
    return varnu::testing::runProcess({(sourceDirectory() / "scripts/check-layering.sh").string(), root.string()});
}

// Splits the output into lines and sorts them, so a comparison does not depend on the order in
// which the script visits the files. "b\na\n" gives {"a", "b"}: the last newline adds no empty
// line, and empty text gives an empty list. Repeated lines stay, so a violation reported twice
// does not pass for one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// All cases share one tree and the script runs on it twice. The first run must fail with exactly
// the listed reports, which also tests the allowed cases, as a line about one of them would be one
// too many. The second run, with the reported files gone, must succeed in silence.
TEST(CheckLayering, ReportsEveryIncludeAgainstTheLayersWithFileAndLine) {
    ScratchDirectory tree("layering");
    const fs::path root = tree.path();
    // `file` is relative to the root of the tree, and its folders decide which layer and room the
    // rules see. `includes` is the file's whole text, and the number after the path in `report`
    // counts its lines from 1.
    struct Case {
        std::string file, includes;
        // Compared as one line of output, so it must hold no newline; a case expects one report at
        // most.
        std::string report;  // empty: allowed
    };
    const std::vector<Case> cases = {
        // upward includes
        {"Platform/Foundation/A.h", "#include \"VarnuIOS/portal/PortalClient.h\"",
         "Platform/Foundation/A.h:1: Platform includes VarnuIOS: VarnuIOS/portal/PortalClient.h"},
        {"Platform/UI/B.cpp", "#include \"HalvexEngine/HalvexEngine.h\"",
         "Platform/UI/B.cpp:1: Platform includes HalvexEngine: HalvexEngine/HalvexEngine.h"},
        {"Platform/Media/C.cpp", "# include <Dovi/Dovi.h>",
         "Platform/Media/C.cpp:1: Platform includes Dovi: Dovi/Dovi.h"},
        {"HalvexEngine/io/D.cpp",
         "#include \"Platform/Network/URLSession.h\"\n#include \"VarnuIOS/shell/session/AppModel.h\"",
         "HalvexEngine/io/D.cpp:2: HalvexEngine includes VarnuIOS: VarnuIOS/shell/session/AppModel.h"},
        {"HalvexEngine/remux/E.cpp", "#include \"Dovi/Dovi.h\"\n#include \"HalvexEngine/model/SubtitleCue.h\"", ""},
        {"Dovi/F.cpp", "#include \"HalvexEngine/model/SubtitleCue.h\"",
         "Dovi/F.cpp:1: Dovi includes HalvexEngine: HalvexEngine/model/SubtitleCue.h"},
        {"VarnuIOS/shell/G.cpp", "#include \"HalvexEngine/HalvexEngine.h\"\n#include \"App/Main.h\"",
         "VarnuIOS/shell/G.cpp:2: VarnuIOS includes App: App/Main.h"},
        // detail/ and private/ directories
        {"Platform/Network/private/H.h", "#include \"Platform/Concurrency/detail/TaskPromiseBase.h\"",
         "Platform/Network/private/H.h:1: detail of Platform/Concurrency is private to it: "
         "Platform/Concurrency/detail/TaskPromiseBase.h"},
        {"Platform/Network/I.cpp", "#include \"Platform/Network/private/H.h\"", ""},
        {"Platform/Concurrency/J.h", "#include \"detail/TaskPromiseBase.h\"", ""},
        {"Platform/System/K.cpp", "#include \"../Concurrency/detail/TaskPromiseBase.h\"",
         "Platform/System/K.cpp:1: detail of Platform/Concurrency is private to it: "
         "../Concurrency/detail/TaskPromiseBase.h"},
        {"tests/Platform/Network/L.cpp", "#include \"Platform/Network/private/CurlEngine.h\"",
         "tests/Platform/Network/L.cpp:1: private of Platform/Network is private to it: "
         "Platform/Network/private/CurlEngine.h"},
        {"VarnuIOS/portal/model/M.cpp", "#include \"VarnuIOS/portal/private/DataTaskAwaiter.h\"", ""},
        // rooms of a split area: only downward
        {"HalvexEngine/remux/produce/O.cpp", "#include \"HalvexEngine/remux/session/HLSVideoEngine.h\"",
         "HalvexEngine/remux/produce/O.cpp:1: room produce of HalvexEngine/remux includes session above it: "
         "HalvexEngine/remux/session/HLSVideoEngine.h"},
        {"HalvexEngine/remux/repair/P.h", "#include \"../serve/LiveWindow.h\"",
         "HalvexEngine/remux/repair/P.h:1: room repair of HalvexEngine/remux includes serve above it: "
         "../serve/LiveWindow.h"},
        {"HalvexEngine/remux/serve/Q.cpp",
         "#include \"HalvexEngine/remux/produce/SegmentCache.h\"\n#include "
         "\"HalvexEngine/remux/repair/NALFraming.h\"\n"
         "#include \"HalvexEngine/remux/serve/LiveWindow.h\"",
         ""},
        // the rooms of the app, nested areas and the files right in an area's folder
        {"VarnuIOS/portal/S.cpp",
         "#include \"VarnuIOS/model/portal/PortalProfile.h\"\n#include \"VarnuIOS/session/AppModel.h\"",
         "VarnuIOS/portal/S.cpp:2: room portal of VarnuIOS includes session above it: VarnuIOS/session/AppModel.h"},
        {"VarnuIOS/model/chat/T.h",
         "#include \"VarnuIOS/model/portal/PortalGameKind.h\"\n#include \"../emby/EmbySession.h\"",
         "VarnuIOS/model/chat/T.h:2: room chat of VarnuIOS/model includes emby above it: ../emby/EmbySession.h"},
        {"VarnuIOS/player/U.cpp", "#include \"VarnuIOS/player/screen/EmbyPlayerView.h\"",
         "VarnuIOS/player/U.cpp:1: room . of VarnuIOS/player includes screen above it: "
         "VarnuIOS/player/screen/EmbyPlayerView.h"},
        {"VarnuIOS/player/private/V.h", "#include \"VarnuIOS/player/screen/PlayerGestureHUD.h\"",
         "VarnuIOS/player/private/V.h:1: room . of VarnuIOS/player includes screen above it: "
         "VarnuIOS/player/screen/PlayerGestureHUD.h"},
        {"VarnuIOS/shell/views/W.cpp",
         "#include \"VarnuIOS/look/AppTheme.h\"\n#include \"VarnuIOS/player/screen/EmbyPlayerView.h\"\n"
         "#include \"VarnuIOS/shell/placeholders/TabScreens.h\"\n#include \"VarnuIOS/watch/screens/WatchView.h\"",
         ""},
        {"VarnuIOS/player/screen/X.cpp",
         "#include \"VarnuIOS/player/PlaybackEngine.h\"\n#include \"VarnuIOS/session/AppModel.h\"", ""},
        {"VarnuIOS/lounge/Y.cpp", "#include \"Platform/UI/View.h\"",
         "VarnuIOS/lounge/Y.cpp:1: room lounge of VarnuIOS is not in the room order"},
        // the engine's rooms: the log at the ground, its top files (".") above facade/
        {"HalvexEngine/audio/R.h", "#include \"HalvexEngine/remux/produce/RemuxAudioBridge.h\"",
         "HalvexEngine/audio/R.h:1: room audio of HalvexEngine includes remux above it: "
         "HalvexEngine/remux/produce/RemuxAudioBridge.h"},
        {"HalvexEngine/log/S.cpp", "#include \"HalvexEngine/model/VideoRoute.h\"",
         "HalvexEngine/log/S.cpp:1: room log of HalvexEngine includes model above it: HalvexEngine/model/VideoRoute.h"},
        {"HalvexEngine/remux/session/T.cpp",
         "#include \"HalvexEngine/audio/RemuxAudioBridge.h\"\n#include \"HalvexEngine/native/NativeAVPlayerHost.h\"",
         "HalvexEngine/remux/session/T.cpp:2: room remux of HalvexEngine includes native above it: "
         "HalvexEngine/native/NativeAVPlayerHost.h"},
        {"HalvexEngine/facade/U.cpp", "#include \"HalvexEngine/HalvexEngine.h\"",
         "HalvexEngine/facade/U.cpp:1: room facade of HalvexEngine includes . above it: HalvexEngine/HalvexEngine.h"},
        {"HalvexEngine/HalvexEngine+V.cpp",
         "#include \"HalvexEngine/facade/U.h\"\n#include \"HalvexEngine/log/EngineLog.h\"", ""},
        {"HalvexEngine/diagnostics/W.cpp", "#include \"../HalvexEngine.h\"",
         "HalvexEngine/diagnostics/W.cpp:1: room diagnostics of HalvexEngine includes . above it: ../HalvexEngine.h"},
        {"HalvexEngine/newroom/X.cpp",
         "#include <vector>\n#include \"Platform/Foundation/URL.h\"\n#include \"HalvexEngine/log/EngineLog.h\"",
         "HalvexEngine/newroom/X.cpp:2: room newroom of HalvexEngine is not in the room order"},
        // the app takes the engine's public interface only; the engine's own tools take more
        {"VarnuIOS/player/Y.cpp",
         "#include \"HalvexEngine/model/VideoRoute.h\"\n#include \"HalvexEngine/log/EngineLog.h\"\n"
         "#include \"HalvexEngine/HalvexPageRelay.h\"\n#include \"HalvexEngine/remux/serve/HLSLocalServer.h\"",
         "VarnuIOS/player/Y.cpp:4: VarnuIOS includes HalvexEngine beyond its public interface: "
         "HalvexEngine/remux/serve/HLSLocalServer.h"},
        {"VarnuIOS/chat/Y.cpp", "#include \"HalvexEngine/log/SystemLogger.h\"",
         "VarnuIOS/chat/Y.cpp:1: VarnuIOS includes HalvexEngine beyond its public interface: "
         "HalvexEngine/log/SystemLogger.h"},
        {"App/Z.cpp", "#include \"HalvexEngine/io/MediaSource.h\"",
         "App/Z.cpp:1: App includes HalvexEngine beyond its public interface: HalvexEngine/io/MediaSource.h"},
        {"App/HalvexZ.cpp", "#include \"HalvexEngine/remux/session/HLSVideoEngine.h\"", ""},
        // not includes of ours
        {"Platform/Foundation/N.cpp",
         "#include <nlohmann/detail/macro_scope.hpp>\n// #include \"VarnuIOS/x.h\"\n  /* text */", ""},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Allowed cases are written too; the newline ends the last include, which the case texts
        // leave open.
        write(root, c.file, c.includes + "\n");
        if (!c.report.empty()) expected.push_back(c.report);
    }
    // The same order as lines() gives, without which equal sets of reports could compare unequal.
    std::sort(expected.begin(), expected.end());
    ProcessResult result = check(root);
    // An expectation rather than an assertion, so a wrong exit code still lets the comparison
    // below show which reports differ.
    EXPECT_EQ(result.exitCode, 1);
    // Equality of the whole lists: a missing report, an extra one and a changed word each fail
    // here.
    EXPECT_EQ(lines(result.output), expected);

    // Just the reported files go; their folders stay, so VarnuIOS/lounge is now empty and must not
    // be reported for its name alone. Platform/Network/private/H.h goes as well while
    // Platform/Network/I.cpp still includes it: an include is judged by its path, whether or not
    // the header exists.
    for (const auto& c : cases) {
        if (!c.report.empty()) fs::remove(root / c.file);
    }
    result = check(root);
    // The output is added to the failure message, so an unexpected report names its file and line
    // in the test log.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // A tree that keeps the rules prints nothing at all, not even a summary.
    EXPECT_EQ(result.output, "");
}

// Applies the rules to the real sources, so an include added against the layers fails the tests.
// The failure message carries the script's output, which tells where the include stands.
TEST(CheckLayering, ThisRepositoryKeepsItsLayers) {
    ProcessResult result = check(sourceDirectory());
    EXPECT_EQ(result.exitCode, 0) << result.output;
}
