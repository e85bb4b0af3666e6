// PlaybackInfo and the playback source against the fake server; a Matroska file played directly is
// probed with ffprobe through its resolved address, and a disc image is read behind the disc guard.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "tests/VarnuIOS/emby/EmbyTestSupport.h"
#include "tests/support/core/Process.h"
#include "tests/support/disc/DiscFixtures.h"
#include "tests/support/media/MediaFixtures.h"

namespace varnu::testing {
namespace {

using nlohmann::json;

class EmbyPlaybackTest : public EmbyClientTest {
protected:
    // Names the data these tests run on; ids such as "mkv-1", "mp4-1" and "iso-1" belong to it.
    std::string fixture() const override { return "playback"; }
    // Gives the newest request's body. Call it after a playback request has been sent, since
    // back() on an empty log is undefined.
    json lastPlaybackInfoBody() { return server().requestsFor("POST", "/Items/*/PlaybackInfo").back().jsonBody(); }
};

TEST_F(EmbyPlaybackTest, ASingleMatroskaFileIsAskedWithTheDirectPlayProfileAndPlayedFromItsFile) {
    auto client = makeClient();
    EmbyMediaItem item = itemOf("mkv-1", "mkv", "/media/films/direct.mkv");
    // The file has to be in place before ffprobe opens the address at the end of the test.
    server().serveFile("mkv-1", MediaFixtures::hevcHLG(), "video/x-matroska");
    EmbyPlaybackSource source = runTask(client->playbackSource(session(), item));

    auto sent = server().requestsFor("POST", "/Items/mkv-1/PlaybackInfo");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].query.empty());
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(sent[0].header("X-Emby-Token"), "token-alice");
    // The profile accepts Matroska as it is and lists no transcoding target, so it offers the
    // server nothing to convert to.
    const json profile{{"Name", "Varnu iOS HalvexEngine"},     {"Id", "varnu-ios-halvex-v1"},
                       {"SupportedMediaTypes", "Video"},        {"MaxStreamingBitrate", 200000000},
                       {"MaxStaticBitrate", 200000000},         {"DirectPlayProfiles", json::array({json{{"Type", "Video"}, {"Container", "mkv"}}})},
                       {"TranscodingProfiles", json::array()},  {"ContainerProfiles", json::array()},
                       {"CodecProfiles", json::array()},        {"ResponseProfiles", json::array()},
                       {"SubtitleProfiles", json::array()}};
    // Direct streaming and transcoding are switched off as well, which leaves the original file as
    // the one answer to be had.
    EXPECT_EQ(sent[0].jsonBody(), (json{{"Id", "mkv-1"},
                                        {"UserId", "u-alice"},
                                        {"IsPlayback", true},
                                        {"EnableDirectPlay", true},
                                        {"EnableDirectStream", false},
                                        {"EnableTranscoding", false},
                                        {"MaxStreamingBitrate", 200000000},
                                        {"DirectPlayProtocols", json::array({"Http"})},
                                        {"DeviceProfile", profile}}));

    EXPECT_EQ(source.method, "DirectPlay");
    EXPECT_EQ(source.container, "mkv");
    EXPECT_EQ(source.playSessionID, "ps-mkv");
    // The token stands in the address itself, so a player that is handed just the URL can open it
    // without setting a header.
    EXPECT_EQ(source.url, server().serverURL() + "/Videos/mkv-1/stream.mkv?Static=true&MediaSourceId=ms-mkv&PlaySessionId=ps-mkv&api_key=token-alice");
    ASSERT_EQ(source.variants.size(), 1u);
    EXPECT_EQ(source.variants[0].name, "MKV");

    // The request and the source have been checked by now. Without the tool just the reading of
    // the file is skipped.
    if (!programAvailable("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    // The whitelist confines ffprobe to HTTP over TCP. The output options drop section marks and
    // keys, so the bare format and codec names remain to be searched.
    auto probe = runProcess({"ffprobe", "-v", "error", "-protocol_whitelist", "http,tcp", "-show_entries", "format=format_name:stream=codec_name",
                             "-of", "default=nw=1:nk=1", source.url});
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("matroska"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("hevc"), std::string::npos) << probe.output;
    auto streamed = server().requestsFor("GET", "/Videos/mkv-1/stream.mkv");
    // Shows that ffprobe's bytes came from this server, and guards the index below.
    ASSERT_FALSE(streamed.empty());
    EXPECT_EQ(streamed[0].queryItem("api_key"), "token-alice");
}

TEST_F(EmbyPlaybackTest, OtherItemsAreAskedWithTheV2Profile) {
    auto client = makeClient();
    struct Case {
        std::string name;
        EmbyMediaItem item;
        bool preferDirectStream;
        bool useProfileV2;
    };
    // The first case is the Matroska file of the test above, moved to the other profile by the
    // flag. In the third the path ends in MKV but the container is empty, and in the fourth "mkv"
    // comes first but the path is an ISO: neither is taken for a plain Matroska file.
    const std::vector<Case> cases{
        {"v2 forced", itemOf("mkv-1", "mkv", "/media/films/direct.mkv"), false, true},
        {"mp4", itemOf("mp4-1", "mp4", "/media/films/native.mp4"), true, false},
        {"empty container, mkv path", itemOf("mp4-1", "", "/media/films/x.MKV"), false, false},
        {"mkv listed first on an iso path", itemOf("iso-1", "mkv,iso", "/media/discs/Harbor.Disc.ISO"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request is the subject here. An answer that gives no playable source ends in a
        // ZeroRerid, which is dropped because the request has gone out by then.
        try {
            runTask(client->playbackSource(session(), c.item, c.preferDirectStream, c.useProfileV2));
        } catch (const ZeroRerid&) {
        }
        json body = lastPlaybackInfoBody();
        EXPECT_EQ(body["DeviceProfile"]["Id"], "varnu-ios-halvex-v2");
        // Preferring a direct stream switches direct play off in the request; the "mp4" case is
        // the one that does so.
        EXPECT_EQ(body["EnableDirectPlay"], !c.preferDirectStream);
        EXPECT_EQ(body["AutoOpenLiveStream"], true);
        EXPECT_EQ(body["DeviceProfile"]["TranscodingProfiles"].size(), 2u);
    }
}

TEST_F(EmbyPlaybackTest, VersionsAreResolvedAndOrderedAndTheFirstIsPlayed) {
    auto client = makeClient();
    EmbyMediaItem item = itemOf("mp4-1", "mp4", "/media/films/native.mp4");
    EmbyPlaybackSource source = runTask(client->playbackSource(session(), item));
    ASSERT_EQ(source.variants.size(), 2u);
    // The versions are put in order first, and the source as a whole then takes over the first
    // one's address and id, as checked below.
    const auto& direct = source.variants[0];
    EXPECT_EQ(direct.name, "alpha");
    EXPECT_EQ(direct.method, "DirectPlay");
    EXPECT_EQ(direct.container, "mp4");
    EXPECT_EQ(direct.url, server().serverURL() + "/Videos/mp4-1/stream.mp4?Static=true&MediaSourceId=ms-a&PlaySessionId=ps-mp4&api_key=token-alice");
    const auto& transcoded = source.variants[1];
    EXPECT_EQ(transcoded.method, "Transcode");
    EXPECT_EQ(transcoded.container, "m3u8");
    // The address lies on the member's own server and carries the token.
    EXPECT_EQ(transcoded.url, server().serverURL() + "/videos/mp4-1/master.m3u8?MediaSourceId=ms-b&TranscodingContainer=ts&api_key=token-alice");
    EXPECT_EQ(source.url, direct.url);
    EXPECT_EQ(source.mediaSourceID, "ms-a");
    // Chapters were not asked for in this call, so there are no markers.
    EXPECT_TRUE(source.markers.empty());

    // Preferring direct streams: the native direct-stream address of "alpha" wins.
    source = runTask(client->playbackSource(session(), item, true));
    EXPECT_EQ(source.method, "DirectStream");
    EXPECT_EQ(source.url, server().serverURL() + "/videos/mp4-1/stream.mp4?Static=true&api_key=token-alice");
}

TEST_F(EmbyPlaybackTest, AnswersWithoutSessionIdOrUsableSourcesAndFailures) {
    auto client = makeClient();
    EmbyMediaItem item = itemOf("mp4-1", "mp4", "/media/films/native.mp4");
    // The answer has no PlaySessionId, its source has an empty name, and the id holds two
    // characters with a meaning in addresses.
    server().setPlaybackInfo("mp4-1", json{{"MediaSources", json::array({json{{"Id", "a&b#c"}, {"Container", "mov"}, {"Name", ""}}})}});
    EmbyPlaybackSource source = runTask(client->playbackSource(session(), item));
    // The client makes up a session id of its own, a UUID in capitals, when the server gives none.
    ASSERT_TRUE(platform::UUID::fromString(source.playSessionID));
    EXPECT_EQ(source.playSessionID, platform::uppercased(source.playSessionID));
    // A source without a name is called by its position, counted from 1.
    EXPECT_EQ(source.variants[0].name, "媒体源 1");
    // An id holding "&" and "#" stays inside its query item.
    auto url = platform::URL::parse(source.url);
    ASSERT_TRUE(url);
    std::map<std::string, std::string> query;
    for (const auto& q : url->queryItems()) query[q.name] = q.value.value_or("");
    // queryItems() gives decoded values. Left unescaped, the "&" would end the value after "a" and
    // the "#" would start a fragment.
    EXPECT_EQ(query["MediaSourceId"], "a&b#c");
    // The made-up id also stands in the address, so the stream and the source name the same
    // session.
    EXPECT_EQ(query["PlaySessionId"], source.playSessionID);

    struct Case {
        std::string name;
        EmbyMediaItem item;
        json answer;
        int status;
        std::string expected;
    };
    // The error text follows the kind of request: a Matroska original without a source id has its
    // own message, other items without sources another. An empty server message falls back to the
    // status text, and a 401 keeps its fixed text even when the server sends "no".
    const std::vector<Case> cases{
        {"direct-play demand without a source id", itemOf("mkv-1", "mkv", "/x.mkv"),
         json{{"MediaSources", json::array({json{{"Container", "mkv"}, {"SupportsDirectPlay", true}}})}}, 200, "Emby 未返回 MKV 原文件 Direct Play 地址"},
        {"no sources", itemOf("mp4-1", "mp4", "/x.mp4"), json::object(), 200, "Emby 未返回可用的 HLS 转码地址"},
        {"empty message", itemOf("mp4-1", "mp4", "/x.mp4"), json{{"Message", ""}}, 500, "Emby 请求失败（500）"},
        {"refused", itemOf("mp4-1", "mp4", "/x.mp4"), json{{"Message", "no"}}, 401, "Emby 授权已失效（401）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().script("POST", "/Items/*/PlaybackInfo", {FakeEmbyServer::json(c.status, c.answer)});
        EXPECT_EQ(embyError(client->playbackSource(session(), c.item)).localizedDescription(), c.expected);
    }
}

TEST_F(EmbyPlaybackTest, ChaptersAreAddedWhenAskedAndTheirFailureIsQuiet) {
    auto client = makeClient();
    server().setChapters("mp4-1", json::array({json{{"Name", "One"}, {"StartPositionTicks", 10'000'000}}}));
    // The last argument asks for the chapters.
    auto source = runTask(client->playbackSource(session(), itemOf("mp4-1", "mp4", "/media/films/native.mp4"), false, false, 8.0, true));
    ASSERT_EQ(source.markers.size(), 1u);
    // 10'000'000 ticks divided by 10'000 are 1000 ms.
    EXPECT_EQ(source.markers[0].startMilliseconds, 1000);
    // Just the item's own path fails, which the chapters come from. The playback info still
    // answers, so the source arrives with an empty marker list.
    server().fail("/Users/u-alice/Items/mp4-1", 500);
    source = runTask(client->playbackSource(session(), itemOf("mp4-1", "mp4", "/media/films/native.mp4"), false, false, std::nullopt, true));
    EXPECT_TRUE(source.markers.empty());
}

// The chapters do not wait for the playback info's answer: the server holds that answer until the
// chapters were asked (a client asking one after the other would find them missing), and a
// playback info that fails still fails as it did, with the chapters let go.
TEST_F(EmbyPlaybackTest, TheChaptersAreAskedBesideThePlaybackInfo) {
    auto client = makeClient();
    server().setChapters("mp4-1", json::array({json{{"Name", "One"}, {"StartPositionTicks", 10'000'000}}}));
    const std::string chaptersPath = "/Users/u-alice/Items/mp4-1";
    // Shared and atomic because the server's handler writes it and the test reads it. The handler
    // holds its own copy of the pointer, so the flag lives as long as either side needs it.
    auto chaptersAsked = std::make_shared<std::atomic<bool>>(false);
    const json answer{{"PlaySessionId", "ps-held"},
                      {"MediaSources", json::array({json{{"Id", "ms-a"},
                                                         {"Path", "/media/films/native.mp4"},
                                                         {"Container", "mp4"},
                                                         {"SupportsDirectPlay", true}}})}};
    FakeEmbyServer* fake = &server();
    struct Case {
        const char* name;
        int status;
    };
    for (const Case& c : {Case{"answered", 200}, Case{"refused", 500}}) {
        SCOPED_TRACE(c.name);
        // The log is not cleared between the cases, so the handler waits for more chapter requests
        // than there were before this one.
        const std::size_t before = server().requestsFor("GET", chaptersPath).size();
        *chaptersAsked = false;
        server().on("POST", "/Items/mp4-1/PlaybackInfo",
                    [fake, chaptersPath, before, chaptersAsked, answer, status = c.status](const FakeEmbyRequest&) {
                        *chaptersAsked = eventually(
                            [&] { return fake->requestsFor("GET", chaptersPath).size() > before; });
                        // Answers after the wait in both cases; the refused one differs just in
                        // status and body.
                        return FakeEmbyServer::json(status, status == 200 ? answer : json{{"Message", "no"}});
                    });
        // The same call serves both cases, and each branch moves the task into the helper that
        // runs it to its end.
        auto start = client->playbackSource(session(), itemOf("mp4-1", "mp4", "/media/films/native.mp4"), false, false,
                                            std::nullopt, true);
        if (c.status == 200) {
            const EmbyPlaybackSource source = runTask(std::move(start));
            EXPECT_TRUE(chaptersAsked->load());
            EXPECT_EQ(source.playSessionID, "ps-held");
            ASSERT_EQ(source.markers.size(), 1u);
            EXPECT_EQ(source.markers[0].startMilliseconds, 1000);
        } else {
            EXPECT_EQ(embyError(std::move(start)).localizedDescription(), "no");
            // The chapters were asked in the refused case too, so their request does not depend on
            // a good playback info.
            EXPECT_TRUE(chaptersAsked->load());
        }
    }
}

TEST_F(EmbyPlaybackTest, ADiscItemPlaysOnlyItsDiscImage) {
    auto client = makeClient();
    EmbyMediaItem disc = itemOf("iso-1", "iso", "/media/discs/Harbor.Disc.ISO");
    EmbyPlaybackSource source = runTask(client->playbackSource(session(), disc));
    // One variant is left, the image itself, whatever else could share the title.
    ASSERT_EQ(source.variants.size(), 1u);
    EXPECT_EQ(source.mediaSourceID, "ms-iso");
    EXPECT_EQ(source.method, "DirectPlay");
    EXPECT_EQ(source.container, "iso");
    auto url = platform::URL::parse(source.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), "/emby/Videos/iso-1/stream.iso");
    std::map<std::string, std::string> query;
    for (const auto& q : url->queryItems()) query[q.name] = q.value.value_or("");
    // Compared as a map, so the order of the query items is left open.
    EXPECT_EQ(query, (std::map<std::string, std::string>{{"Static", "true"}, {"MediaSourceId", "ms-iso"}, {"PlaySessionId", "ps-iso"}, {"api_key", "token-alice"}}));

    EmbyMediaItem other = itemOf("iso-2", "iso", "/media/discs/Other.ISO");
    // Without its own image in the answer a disc fails, instead of another source being played
    // under its name.
    EXPECT_EQ(embyError(client->playbackSource(session(), other)).localizedDescription(), "Emby 未返回当前原盘媒体源，已阻止同名 MKV 或 M3U8 错配");

    // The image itself comes from the resolved address (the ISO 9660 volume descriptor at 32 KiB).
    std::filesystem::path image;
    // Making the image needs outside tools. Where they are missing the test is skipped here, after
    // the checks of the address and the refusal have run.
    try {
        image = menuOnlyISOImage();
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no disc image tools: " << error.what();
    }
    server().serveFile("iso-1", image);
    platform::URLRequest request(*url);
    // Sector 16 of 2048 bytes starts at 32768. Both ends of a range are included, so this asks for
    // 6 bytes.
    request.setValue("bytes=32768-32773", "Range");
    auto session = platform::URLSession::create();
    auto [bytes, response] = runTask(session->data(request));
    // 206 means that the server answered with the range and not with the whole file.
    EXPECT_EQ(response.statusCode(), 206);
    // The type byte 1 and the identifier "CD001". The literal is split because C, D and the digits
    // would otherwise be read as part of the hex escape.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("\x01" "CD001", 6));
}

TEST_F(EmbyPlaybackTest, AnAddressOnAnotherOriginIsPlayedWithoutTheToken) {
    auto client = makeClient();
    // Direct play is refused and the transcoding address is absolute, on another host than the
    // server's.
    server().setPlaybackInfo("mp4-1", json{{"PlaySessionId", "p"},
                                           {"MediaSources", json::array({json{{"Id", "cdn"},
                                                                              {"Container", "mkv"},
                                                                              {"SupportsDirectPlay", false},
                                                                              {"TranscodingUrl", "https://cdn.example.com/hls/master.m3u8?sig=1"}}})}});
    auto source = runTask(client->playbackSource(session(), itemOf("mp4-1", "mp4", "/x.mp4")));
    // The address stays as it was given. On the member's own server api_key would be part of it,
    // but here the token would reach a foreign host.
    EXPECT_EQ(source.url, "https://cdn.example.com/hls/master.m3u8?sig=1");
    EXPECT_EQ(source.method, "Transcode");
}

}  // namespace
}  // namespace varnu::testing
