// Address rules, joining, the authorization header, dates, the PlaybackInfo bodies, the address
// decision of a media source and the order of versions; the redactor on Emby's credentials.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyPlaybackInfoBody.h"
#include "VarnuIOS/emby/EmbyPlaybackResolution.h"
#include "VarnuIOS/emby/EmbyServerAddress.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {
namespace {

using nlohmann::json;

// The domains here also appear word for word in the rejection text and the address tables below,
// so a change to either has to be made in those as well.
const EmbyPartnerDomains partners{"varnu.example", "partner.example"};

// Fixes the partner pair so the tables hold only typed text and result. A refused address leaves
// as a ZeroRerid, which the caller must catch.
std::string normalized(const std::string& typed) { return normalizeEmbyServerURL(typed, partners); }

// Accepted addresses are compared by their normalized text, refused ones by the message of the
// exception, and the last checks cover how the domain pair itself is read from a setting.
TEST(EmbyAddressTest, TheCommunityPolicyAcceptsPartnerHostsOnly) {
    struct Case {
        std::string typed, expected;
    };
    for (const auto& c : std::vector<Case>{{"  http://varnu.example/ \n", "http://varnu.example/emby"},
                                           {"https://a.b.partner.example:8443/Emby/", "https://a.b.partner.example:8443/Emby"},
                                           {"http://VARNU.example/media", "http://VARNU.example/media/emby"},
                                           {"http://x.varnu.example/media/EMBY", "http://x.varnu.example/media/EMBY"},
                                           {"http://varnu.example/embyserver", "http://varnu.example/embyserver/emby"}}) {
        EXPECT_EQ(normalized(c.typed), c.expected) << c.typed;
    }
    // One message serves every refusal in the list, whatever rule was broken, and it names both
    // configured domains.
    const std::string rejection = "仅支持 varnu.example 和 partner.example 域名及其子域名";
    // The first and last hosts hold a partner domain as plain text only: "evilvarnu.example" lacks
    // the dot before it and "varnu.example.evil.com" goes on after it. A bare prefix or suffix
    // comparison would let one of them in. The others have a partner host but fail on scheme, user
    // info, query or fragment.
    for (std::string typed : {"http://evilvarnu.example", "ftp://varnu.example", "varnu.example", "http://user@varnu.example",
                              "http://user:pw@varnu.example", "http://varnu.example/?x=1", "http://varnu.example/#f", "http://varnu.example.evil.com"}) {
        try {
            normalized(typed);
            // Reached only when nothing was thrown. The failure is nonfatal, so the remaining
            // addresses are still tried.
            ADD_FAILURE() << "accepted " << typed;
        } catch (const ZeroRerid& error) {
            EXPECT_EQ(error.localizedDescription(), rejection) << typed;
        }
    }
    // Blanks around each entry are dropped and letters lowered. Exactly this two-part form is
    // shown to be accepted: a single domain gives no value, and neither does an entry containing a
    // slash.
    EXPECT_EQ(EmbyPartnerDomains::fromSetting(" A.example , b.example "), (EmbyPartnerDomains{"a.example", "b.example"}));
    EXPECT_FALSE(EmbyPartnerDomains::fromSetting("a.example"));
    EXPECT_FALSE(EmbyPartnerDomains::fromSetting("a.example,b/evil"));
}

TEST(EmbyAddressTest, TheHTTPSPolicyOfOwnServers) {
    struct Case {
        std::string typed, expected;
    };
    // Unlike the partner rule, a missing scheme is filled in as https, the host is lowered and the
    // default port 443 is dropped, while 8920 stays. The path keeps its case and its escapes:
    // "/Emby" is not rewritten and "a%20b" is not decoded.
    for (const auto& c : std::vector<Case>{{"  media.example.com:8920  ", "https://media.example.com:8920/emby"},
                                           {"HTTPS://MEDIA.Example.COM", "https://media.example.com/emby"},
                                           {"https://media.example.com:443//", "https://media.example.com/emby"},
                                           {"https://m.example/Emby/", "https://m.example/Emby"},
                                           {"https://m.example/media/emby", "https://m.example/media/emby"},
                                           {"https://m.example/media", "https://m.example/media/emby"},
                                           {"https://m.example/a%20b", "https://m.example/a%20b/emby"}}) {
        EXPECT_EQ(normalizeHTTPSEmbyAddress(c.typed), c.expected) << c.typed;
    }
    for (std::string typed : {"http://m.example", "https://user@m.example", "https://u:p@m.example", "https://m.example/?", "https://m.example/#x",
                              "https://", "m.example/a?next=http://x"}) {
        try {
            normalizeHTTPSEmbyAddress(typed);
            ADD_FAILURE() << "accepted " << typed;
        } catch (const ZeroRerid& error) {
            EXPECT_EQ(error.localizedDescription(), "请输入有效的 HTTPS Emby 地址") << typed;
        }
    }
}

// Both clients get the same options, partner domains included, so the constructor's second
// argument alone decides which rule applies.
TEST(EmbyAddressTest, AClientOfTheMembersOwnServersHoldsEveryAddressToTheHTTPSRule) {
    EmbyClientOptions options;
    options.partnerDomains = partners;
    const EmbyClient community(std::nullopt, false, options);
    const EmbyClient own(std::nullopt, true, options);
    EXPECT_EQ(community.normalizeEmbyServerURL("http://varnu.example"), "http://varnu.example/emby");
    // Refused for its host: https does not help an address outside the partner domains here.
    EXPECT_THROW(community.normalizeEmbyServerURL("https://media.example.com"), ZeroRerid);
    // The member's own domain is an address of theirs; plain http, even of a partner host, is not.
    EXPECT_EQ(own.normalizeEmbyServerURL("https://Media.example.com:8920/"), "https://media.example.com:8920/emby");
    EXPECT_EQ(own.normalizeEmbyServerURL("https://varnu.example/emby"), "https://varnu.example/emby");
    // The loopback address shows that a local server gets no exemption from https.
    for (std::string typed : {"http://varnu.example", "http://127.0.0.1:8096/emby"}) {
        try {
            (void)own.normalizeEmbyServerURL(typed);
            ADD_FAILURE() << "accepted " << typed;
        } catch (const ZeroRerid& error) {
            EXPECT_EQ(error.localizedDescription(), "请输入有效的 HTTPS Emby 地址") << typed;
        }
    }
}

TEST(EmbyAddressTest, SameOriginIsHTTPSHostAndPort) {
    // The parse result is dereferenced unchecked, so pass only literals that are known to parse.
    auto url = [](const char* text) { return *platform::URL::parse(text); };
    // A missing port counts as 443 for https, the host is compared without regard to case, and the
    // path plays no part.
    EXPECT_TRUE(isSameEmbyOrigin(url("https://M.example/x"), url("https://m.example:443/y")));
    EXPECT_FALSE(isSameEmbyOrigin(url("https://m.example/x"), url("https://m.example:8920/y")));
    EXPECT_FALSE(isSameEmbyOrigin(url("https://m.example/x"), url("http://m.example/y")));
    // The two arguments are not interchangeable: user info in the first one makes the answer
    // false, while in the second, as on the next line, it is ignored.
    EXPECT_FALSE(isSameEmbyOrigin(url("https://u@m.example/x"), url("https://m.example/y")));
    EXPECT_TRUE(isSameEmbyOrigin(url("https://m.example/x"), url("https://u:p@m.example/y")));
    EXPECT_FALSE(isSameEmbyOrigin(url("https://m.example/x"), std::nullopt));
}

TEST(EmbyAddressTest, JoiningHeadersAndDates) {
    EmbyClient client;
    // Slashes on either side of the seam collapse into one, and the trailing slash of the path is
    // dropped.
    EXPECT_EQ(client.makeURL("http://s/emby/", "/Users/1/Views/").absoluteString(), "http://s/emby/Users/1/Views");
    EXPECT_THROW(client.makeURL("http://s/em by", "x"), ZeroRerid);

    EmbySession session{"http://s", "", "u", "n", "dev"};
    EXPECT_EQ(client.embyAuthorizationHeader(&session), "MediaBrowser Client=\"Varnu\", Device=\"iOS\", DeviceId=\"dev\", Version=\"0.7.0\"");
    session.accessToken = "t";
    // The second argument replaces the session's own device id in the header, and the Token part
    // appears now that the session has an access token.
    EXPECT_EQ(client.embyAuthorizationHeader(&session, "other"),
              "MediaBrowser Client=\"Varnu\", Device=\"iOS\", DeviceId=\"other\", Version=\"0.7.0\", Token=\"t\"");

    EXPECT_EQ(EmbyClient::milliseconds("2024-03-02T20:00:00.123Z"), 1709409600123);
    EXPECT_EQ(EmbyClient::milliseconds("2024-03-02T20:00:00Z"), 1709409600000);
    // Times before 1970 come out negative, so a negative result is a real date and not an error
    // mark.
    EXPECT_EQ(EmbyClient::milliseconds("1969-12-31T23:59:59Z"), -1000);
    EXPECT_EQ(EmbyClient::milliseconds(""), 0);
    // Unreadable text gives 0 instead of throwing, which a caller cannot tell apart from the epoch
    // itself.
    EXPECT_EQ(EmbyClient::milliseconds("yesterday"), 0);
}

TEST(EmbyAddressTest, TheV2BodyAndProfile) {
    json body = playbackInfoBody("", "", true);
    // Counted before the lookups below, because body is not const and operator[] on a missing key
    // would add a null entry and change the size.
    EXPECT_EQ(body.size(), 12u);
    EXPECT_EQ(body["Id"], "");
    EXPECT_EQ(body["EnableDirectPlay"], false);
    for (const char* key : {"IsPlayback", "AutoOpenLiveStream", "EnableDirectStream", "EnableTranscoding", "AllowVideoStreamCopy", "AllowAudioStreamCopy"})
        EXPECT_EQ(body[key], true) << key;
    // EnableDirectPlay is the inverse of the third argument: true above gave false, false here
    // gives true. The other switches checked above stay on even with direct play off.
    EXPECT_EQ(playbackInfoBody("i", "u", false)["EnableDirectPlay"], true);
    EXPECT_EQ(body["MaxStreamingBitrate"], 200000000);
    EXPECT_EQ(body["DirectPlayProtocols"], json::array({"Http"}));
    // A reference into body, so body must outlive it. Being const, it cannot insert on lookup:
    // reading an absent key is a broken precondition in nlohmann::json, which is why absence is
    // tested with contains.
    const json& profile = body["DeviceProfile"];
    EXPECT_EQ(profile.size(), 12u);
    EXPECT_EQ(profile["Id"], "varnu-ios-halvex-v2");
    EXPECT_EQ(profile["SupportedMediaTypes"], "Video,Audio");
    EXPECT_EQ(profile["MaxStreamingBitrate"], 200000000);
    EXPECT_EQ(profile["MusicStreamingTranscodingBitrate"], 320000);
    EXPECT_EQ(profile["DirectPlayProfiles"][0]["Container"], "mp4,m4v,mov,m3u8,m3u,ts,mpegts,m2ts,mts");
    EXPECT_FALSE(profile["DirectPlayProfiles"][1].contains("VideoCodec"));
    EXPECT_EQ(profile["SubtitleProfiles"], (json::array({json{{"Format", "vtt"}, {"Method", "External"}}, json{{"Format", "srt"}, {"Method", "External"}}})));
    const json& transcoding = profile["TranscodingProfiles"];
    // Equal addresses on two calls show that one shared object is handed out, not a fresh copy
    // each time.
    EXPECT_EQ(&hlsTranscodingProfile(), &hlsTranscodingProfile());
    EXPECT_EQ(transcoding[0].size(), 15u);
    EXPECT_EQ(transcoding[1].size(), 10u);
    // The channel limits are JSON strings while MinSegments is a number. The comparison is
    // type-strict, so sending 6 for "6" would fail here.
    EXPECT_EQ(transcoding[0]["MaxAudioChannels"], "6");
    EXPECT_EQ(transcoding[1]["MaxAudioChannels"], "2");
    EXPECT_EQ(transcoding[1]["MinSegments"], 0);
    // The same input must build an equal body, so nothing that varies per call, such as a time or
    // a random id, may enter it.
    EXPECT_EQ(playbackInfoBody("i", "u", false), playbackInfoBody("i", "u", false));
}

TEST(EmbyAddressTest, ContainersNamedByAddressesListsAndNames) {
    struct Case {
        std::string text, fallback, expected;
    };
    // The extension in the path wins over the query, as "stream.mkv?format=webm" gives "mkv".
    // Without an extension the first entry of the Container list is taken and lowered, so "TS,mp4"
    // gives "ts". A bare name that is not accepted yields to the fallback: "webm" with "mov" gives
    // "mov", and "avi" with none gives an empty result.
    for (const auto& c : std::vector<Case>{{"/v/1/stream?Container=TS,mp4", "", "ts"},
                                           {"/v/1/stream.mkv?format=webm", "", "mkv"},
                                           {"/v/1/master.m3u8?TranscodingContainer=ts", "", "m3u8"},
                                           {"MKV,webm", "", "mkv"},
                                           {"webm", "mov", "mov"},
                                           {"avi", "", ""},
                                           {"", "", ""}}) {
        EXPECT_EQ(playbackContainer(c.text, c.fallback), c.expected) << c.text;
    }
}

TEST(EmbyAddressTest, TheAddressDecisionOfOneSource) {
    struct Case {
        std::string name;
        json source;
        std::string fallback;
        // The cases below are filled by position, so these two neighbouring flags can be swapped
        // without a compile error.
        bool preferDirectStream, matroska;
        std::optional<EmbyPlaybackDecision> expected;
    };
    // The expected transcoding address is built from the ids passed in, not from the source, which
    // has no TranscodingUrl in the case that uses it.
    const std::string master =
        "Videos/i/master.m3u8?MediaSourceId=s&DeviceId=d&UserId=u&PlaySessionId=p&TranscodingProtocol=hls&TranscodingContainer=ts&VideoCodec=h264&"
        "AudioCodec=aac&MaxAudioChannels=6&MaxStreamingBitrate=200000000";
    const json mkvSource{{"Id", "s"}, {"Container", "mkv"}, {"SupportsDirectPlay", true}, {"DirectStreamUrl", "/videos/i/stream.mkv?Static=true"}};
    // Direct play builds its own address from item and source id: "/v/s.mp4" becomes
    // "Videos/i/stream.mp4?...". A missing SupportsDirectPlay key does not forbid it; an explicit
    // false does, and then the server's stream address is used unchanged. A server's
    // TranscodingUrl is also kept as given, but an HLS sub-protocol sets the container to "m3u8"
    // even where the address and TranscodingContainer say "ts". No value is expected when direct
    // play lacks a source id.
    const std::vector<Case> cases{
        {"mkv with v2 transcodes", mkvSource, "", false, false, EmbyPlaybackDecision{master, "Transcode", "m3u8"}},
        {"mkv demanded plays directly", mkvSource, "", false, true,
         EmbyPlaybackDecision{"Videos/i/stream.mkv?Static=true&MediaSourceId=s&PlaySessionId=p", "DirectPlay", "mkv"}},
        {"mkv demanded without id", json{{"Container", "mkv"}, {"SupportsDirectPlay", true}}, "", false, true, std::nullopt},
        {"mp4 without the key plays directly", json{{"Id", "s"}, {"Container", "mp4"}, {"DirectStreamUrl", "/v/s.mp4"}}, "", false, false,
         EmbyPlaybackDecision{"Videos/i/stream.mp4?Static=true&MediaSourceId=s&PlaySessionId=p", "DirectPlay", "mp4"}},
        {"preferring the native stream", json{{"Id", "s"}, {"Container", "mp4"}, {"DirectStreamUrl", "/v/s.mp4"}}, "", true, false,
         EmbyPlaybackDecision{"/v/s.mp4", "DirectStream", "mp4"}},
        {"container from the item", json{{"Id", "s"}}, "mov", false, false,
         EmbyPlaybackDecision{"Videos/i/stream.mov?Static=true&MediaSourceId=s&PlaySessionId=p", "DirectPlay", "mov"}},
        {"hls sub-protocol", json{{"Id", "s"}, {"Container", "avi"}, {"TranscodingUrl", "/t.ts"}, {"TranscodingSubProtocol", "HLS"}, {"TranscodingContainer", "ts"}},
         "", false, false, EmbyPlaybackDecision{"/t.ts", "Transcode", "m3u8"}},
        {"transcoding container", json{{"Id", "s"}, {"Container", "avi"}, {"TranscodingUrl", "/t"}, {"TranscodingContainer", "ts"}}, "", false, false,
         EmbyPlaybackDecision{"/t", "Transcode", "ts"}},
        {"direct play refused, stream native", json{{"Id", "s"}, {"Container", "mp4"}, {"SupportsDirectPlay", false}, {"DirectStreamUrl", "/v/x.ts"}}, "",
         false, false, EmbyPlaybackDecision{"/v/x.ts", "DirectStream", "ts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "p", "u" and "d" are play session, user and device, as the expected addresses show. They
        // are all plain strings, so only the result reveals a swapped order.
        EXPECT_EQ(resolvePlaybackURL("i", c.source, c.fallback, "p", "u", "d", c.preferDirectStream, c.matroska), c.expected);
    }
    // An item id from the answer stays one segment of either address.
    EXPECT_TRUE(resolvePlaybackURL("a/../b?c", mkvSource, "", "p", "u", "d", false, false)
                    ->address.starts_with("Videos/a%2F..%2Fb%3Fc/master.m3u8?"));
    // Both slashes become %2F and the question mark %3F, so ".." cannot act as a path step and "c"
    // cannot start the query.
    EXPECT_TRUE(resolvePlaybackURL("a/../b?c", mkvSource, "", "p", "u", "d", false, true)
                    ->address.starts_with("Videos/a%2F..%2Fb%3Fc/stream.mkv?"));
}

TEST(EmbyAddressTest, TheOrderOfVersions) {
    auto variant = [](std::string name, std::string method, std::int64_t bitrate, std::string path = {}) {
        EmbyPlaybackVariant v;
        v.name = std::move(name);
        v.method = std::move(method);
        v.sourceBitrate = bitrate;
        v.sourcePath = std::move(path);
        return v;
    };
    EmbyMediaItem film;
    film.container = "mp4";
    // The method outranks the rest: direct play comes first despite the lower bitrate and the
    // later name. With the last argument true, as on the next line, DirectStream goes ahead of
    // DirectPlay instead.
    EXPECT_TRUE(variantPrecedes(variant("z", "DirectPlay", 1), variant("a", "Transcode", 9), film, false));
    EXPECT_TRUE(variantPrecedes(variant("z", "DirectStream", 1), variant("a", "DirectPlay", 9), film, true));
    EXPECT_TRUE(variantPrecedes(variant("z", "DirectPlay", 9), variant("a", "DirectPlay", 1), film, false));
    // Names break the tie when method and bitrate are equal, ignoring case. A byte comparison
    // would put "Banana" first, since capitals sort before small letters.
    EXPECT_TRUE(variantPrecedes(variant("apple", "DirectPlay", 1), variant("Banana", "DirectPlay", 1), film, false));
    // The reversed pair must be false, because a sort needs a strict order.
    EXPECT_FALSE(variantPrecedes(variant("Banana", "DirectPlay", 1), variant("apple", "DirectPlay", 1), film, false));
    EmbyMediaItem disc;
    disc.path = "D:\\Discs\\Film.ISO";
    // The version whose path is the item's own goes first, even as a transcode at bitrate 1
    // against direct play at 9. Paths match across letter case and slash direction:
    // "D:\Discs\Film.ISO" equals "d:/discs/film.iso".
    EXPECT_TRUE(variantPrecedes(variant("own", "Transcode", 1, "d:/discs/film.iso"), variant("other", "DirectPlay", 9, "/x.iso"), disc, false));
    EXPECT_TRUE(itemIsDiscImage(disc));
    EXPECT_FALSE(usesDirectPlayProfile(disc, false));
}

TEST(EmbyAddressTest, TheRedactorMasksEmbyCredentials) {
    // One token in the forms it can take in a log: query parameter, plain header, quoted part of a
    // header, JSON field, and a query whose "=" and "&" are percent-encoded. Each line must
    // contain exactly "tok-123", or its check below would pass without testing anything.
    const std::string lines[] = {
        "GET http://s/emby/Videos/1/stream.mkv?Static=true&api_key=tok-123&PlaySessionId=p",
        "X-Emby-Token: tok-123",
        "X-Emby-Authorization: MediaBrowser Client=\"Varnu\", Device=\"iOS\", DeviceId=\"d\", Version=\"0.7.0\", Token=\"tok-123\"",
        R"({"serverURL":"http://s","accessToken":"tok-123","userID":"u"})",
        "http://s/emby/Videos/1/master.m3u8%3Fapi_key%3Dtok-123%26x%3D1",
    };
    for (const auto& line : lines) {
        std::string redacted = halvex::redactLogMessage(line);
        // Only the token's absence is required, so the mask text and the rest of the line may
        // change freely.
        EXPECT_EQ(redacted.find("tok-123"), std::string::npos) << redacted;
    }
}

}  // namespace
}  // namespace varnu
