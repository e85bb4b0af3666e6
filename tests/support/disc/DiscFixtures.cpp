/*
 * Makes the disc images by generating media and metadata and packing them with external tools.
 * Each public function gives cachedFixture a name and a recipe that fills a fresh work directory;
 * when the named directory is already complete, the recipe is skipped. The Blu-ray images copy
 * their clips from a cache entry of its own, which is filled before the image's entry is
 * requested. Entries are found by name alone, so an edited recipe has no effect until the old
 * directory is deleted or the name changes.
 */
#include "tests/support/disc/DiscFixtures.h"

#include <string>

#include "tests/support/disc/BluRayFixtureWriter.h"
#include "tests/support/disc/FixtureTools.h"

namespace varnu::testing {
namespace {

// `name` is relative, so the output lands in `work`, where ffmpeg runs. The bit rates come after
// -target so that they replace the ones it sets.
void makeDVDMPEG(const std::filesystem::path& work, const std::string& name, int seconds) {
    const auto s = std::to_string(seconds);
    runFixtureTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                    "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=" + s,
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + s,
                    "-target", "pal-dvd", "-b:v", "600k", "-maxrate", "1200k", "-bufsize", "1835k",
                    "-b:a", "96k", "-ac", "2", name},
                   work);
}

// The m2ts mode writes the 192-byte packets of Blu-ray instead of plain 188-byte ones. The two
// PIDs must stay equal to those in fixturePlayItem and in the clip information below.
void makeM2TS(const std::filesystem::path& work, const std::string& name, int seconds) {
    const auto s = std::to_string(seconds);
    runFixtureTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + s,
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + s,
                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3", "-b:a", "96k",
                    "-f", "mpegts", "-mpegts_m2ts_mode", "1", "-mpegts_start_pid", "0x1011",
                    "-streamid", "0:0x1011", "-streamid", "1:0x1100", name},
                   work);
}

// `bdmv` is the directory itself, so the caller decides its case. Playlist times are metadata
// only: the clips last 2 s and 1 s whatever range a playlist gives. Dividing a time by 45000 gives
// seconds.
void writeBDMV(const std::filesystem::path& bdmv, const std::filesystem::path& clips, bool withClip1) {
    const auto playlist = bdmv / "PLAYLIST";
    MPLSSpec main;
    // 20 s of the first clip (900000 / 45000), then 10 s of the second, whose range starts at 40 s
    // on its own clock.
    main.items = {fixturePlayItem("00001", 0, 900000), fixturePlayItem("00002", 1800000, 2250000)};
    // The second mark belongs to item 1, counted from zero. Its time is 45000 past that item's IN
    // time, so it falls 1 s into the item and 21 s into the playlist.
    main.marks = {{1, 0, 0}, {1, 1, 1845000}};
    writeFile(playlist / "00000.mpls", writeMPLS(main));
    MPLSSpec second;
    second.items = {fixturePlayItem("00002", 0, 675000)};
    second.marks = {{1, 0, 0}};
    writeFile(playlist / "00001.mpls", writeMPLS(second));
    // Each item spans 67500000 / 45000 = 1500 s, so this playlist is far longer than the 30 s main
    // one, but mostly by repeating one clip.
    MPLSSpec looping;
    looping.items = {fixturePlayItem("00001", 0, 67500000), fixturePlayItem("00001", 0, 67500000), fixturePlayItem("00001", 0, 67500000),
                     fixturePlayItem("00002", 0, 67500000)};
    writeFile(playlist / "00002.mpls", writeMPLS(looping));
    MPLSSpec shortOne;
    shortOne.items = {fixturePlayItem("00001", 0, 225000)};
    writeFile(playlist / "00003.mpls", writeMPLS(shortOne));
    auto truncated = writeMPLS(main);
    // The first play item starts at byte 68, so 70 bytes end right behind its length field. The
    // header and the item count of 2 survive, while the items they announce are cut off.
    truncated.resize(70);
    writeFile(playlist / "00004.mpls", truncated);

    for (const char* clip : {"00001", "00002"}) {
        CLPISpec info;
        info.sourcePacketCount = 1000;
        info.presentationStart = 0;
        info.presentationEnd = 90000;
        info.pcrPID = 0x1011;
        info.streams = {{0x1011, 0x1B, ""}, {0x1100, 0x81, "eng"}};
        writeFile(bdmv / "CLIPINF" / (std::string(clip) + ".clpi"), writeCLPI(info));
    }
    // copy_file does not create missing directories, unlike writeFile.
    std::filesystem::create_directories(bdmv / "STREAM");
    if (withClip1) std::filesystem::copy_file(clips / "00001.m2ts", bdmv / "STREAM" / "00001.m2ts");
    std::filesystem::copy_file(clips / "00002.m2ts", bdmv / "STREAM" / "00002.m2ts");
    writeText(bdmv / "index.bdmv", "INDX0200");
    writeText(bdmv / "MovieObject.bdmv", "MOBJ0200");
}

std::filesystem::path clipsDirectory() {
    return cachedFixture("bd-clips", [](const std::filesystem::path& work) {
        makeM2TS(work, "00001.m2ts", 2);
        makeM2TS(work, "00002.m2ts", 1);
    });
}

}  // namespace

std::filesystem::path dvdImage() {
    return cachedFixture("dvd", [](const std::filesystem::path& work) {
        makeDVDMPEG(work, "a.mpg", 2);
        makeDVDMPEG(work, "b.mpg", 3);
        // The file and dest names are relative to `work`, where dvdauthor runs. Chapter times must
        // stay within their clip, which lasts 2 s for a.mpg and 3 s for b.mpg.
        writeText(work / "dvd.xml",
                  "<dvdauthor dest=\"dvd\">\n"
                  " <vmgm />\n"
                  " <titleset><titles><audio lang=\"en\" /><pgc><vob file=\"a.mpg\" chapters=\"0,0:01\" /></pgc></titles></titleset>\n"
                  " <titleset><titles><audio lang=\"de\" /><pgc><vob file=\"b.mpg\" chapters=\"0,0:01,0:02\" /></pgc></titles></titleset>\n"
                  "</dvdauthor>\n");
        runFixtureTool({"dvdauthor", "-x", "dvd.xml"}, work, {"VIDEO_FORMAT=PAL"});
        runFixtureTool({"genisoimage", "-quiet", "-dvd-video", "-V", "VARNUDVD", "-o", "image.iso", "dvd"}, work);
        // The streams are already in the VOB files under dvd/, so the sources can go.
        std::filesystem::remove(work / "a.mpg");
        std::filesystem::remove(work / "b.mpg");
    }) / "image.iso";
}

std::filesystem::path bluRayImage() {
    const auto clips = clipsDirectory();
    return cachedFixture("bd", [&](const std::filesystem::path& work) {
        writeBDMV(work / "bd" / "BDMV", clips, true);
        // `bd` becomes the root of the disc, which puts BDMV at its top level and keeps the tool's
        // log, written to `work`, out of the image.
        runFixtureTool({"genisoimage", "-quiet", "-udf", "-iso-level", "3", "-V", "VARNUBD", "-o", "image.iso", "bd"},
                       work);
    }) / "image.iso";
}

std::filesystem::path lowercaseBDMVImage() {
    const auto clips = clipsDirectory();
    return cachedFixture("bd-lower", [&](const std::filesystem::path& work) {
        writeBDMV(work / "bd" / "bdmv", clips, true);
        runFixtureTool({"genisoimage", "-quiet", "-udf", "-iso-level", "3", "-o", "image.iso", "bd"}, work);
    }) / "image.iso";
}

std::filesystem::path missingClipBluRayImage() {
    const auto clips = clipsDirectory();
    return cachedFixture("bd-missing", [&](const std::filesystem::path& work) {
        const auto bdmv = work / "bd" / "BDMV";
        // A smaller tree than writeBDMV makes: one playlist without marks, no clip information and
        // no index files.
        MPLSSpec main;
        main.items = {fixturePlayItem("00001", 0, 900000), fixturePlayItem("00002", 1800000, 2250000)};
        writeFile(bdmv / "PLAYLIST" / "00000.mpls", writeMPLS(main));
        std::filesystem::create_directories(bdmv / "STREAM");
        std::filesystem::copy_file(clips / "00002.m2ts", bdmv / "STREAM" / "00002.m2ts");
        runFixtureTool({"genisoimage", "-quiet", "-udf", "-iso-level", "3", "-o", "image.iso", "bd"}, work);
    }) / "image.iso";
}

std::filesystem::path menuOnlyISOImage() {
    return cachedFixture("iso-menu", [](const std::filesystem::path& work) {
        const auto root = work / "root";
        // Two 2048-byte sectors, all zero but for the 12-byte signature at the start.
        std::vector<unsigned char> ifo(4096, 0);
        const std::string vmg = "DVDVIDEO-VMG";
        std::copy(vmg.begin(), vmg.end(), ifo.begin());
        writeFile(root / "VIDEO_TS" / "VIDEO_TS.IFO", ifo);
        // In DVD naming the number 0 at the end marks the menu of a title set; title content would
        // start at VTS_01_1.VOB.
        writeFile(root / "VIDEO_TS" / "VTS_01_0.VOB", std::vector<unsigned char>(8192, 0x42));
        for (int i = 0; i < 60; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "FILE_%02d.BIN", i);
            // Size and fill both follow the index, so FILE_07.BIN is 107 bytes of 0x07 and reading
            // the wrong file shows. A directory record for such a name takes at least 46 bytes,
            // and 60 of them exceed one block.
            writeFile(root / "DATA" / name, std::vector<unsigned char>(100 + i, static_cast<unsigned char>(i)));
        }
        runFixtureTool({"xorriso", "-as", "mkisofs", "-quiet", "-o", "image.iso", "root"}, work);
    }) / "image.iso";
}

std::filesystem::path udf250Image() {
    return cachedFixture("udf250", [](const std::filesystem::path& work) {
        writeFile(work / "image.udf", {});
        // mkudffs formats the existing file and takes the volume size from it: 8 MiB is 4096
        // blocks of 2048 bytes.
        std::filesystem::resize_file(work / "image.udf", 8 * 1024 * 1024);
        runFixtureTool({"mkudffs", "--media-type=bdr", "--udfrev=0x0250", "--blocksize=2048", "--label=VARNU250",
                        "image.udf"},
                       work);
    }) / "image.udf";
}

}  // namespace varnu::testing
