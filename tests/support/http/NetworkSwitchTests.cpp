// The switch the network-trouble suites put between the app and a server: each state as a client
// on its far side meets it, and the way back to passing for connections old and new.
#include "tests/support/http/NetworkSwitch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/RawHTTPClient.h"

namespace network_switch_tests {

using namespace varnu::testing;
using namespace std::chrono_literals;
using State = NetworkSwitch::State;

class NetworkSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.route("/page", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "the page's body"); });
    }
    LoopbackHTTPServer server;
    NetworkSwitch between{server.port()};
};

TEST_F(NetworkSwitchTest, PassesRefusesAndPassesAgainOnItsOwnPort) {
    auto answer = fetchOnce(between.port(), "/page");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "the page's body");
    // A connection open when the switch refuses is lost with the rest.
    RawHTTPClient open(between.port());
    between.set(State::refuse);
    EXPECT_TRUE(open.closedByPeer());
    EXPECT_THROW(RawHTTPClient refused(between.port()), std::runtime_error);
    between.set(State::pass);
    answer = fetchOnce(between.port(), "/page");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "the page's body");
}

TEST_F(NetworkSwitchTest, AStalledConnectionIsTakenButNeverAnsweredAndItsRequestWaitsOutsideTheServer) {
    between.set(State::stall);
    RawHTTPClient client(between.port(), 300ms);
    ASSERT_TRUE(client.sendRequest("GET", "/page"));
    EXPECT_FALSE(client.readResponse());
    EXPECT_EQ(server.requestCount(), 0u);
    // Once the network is back, the request held on the way reaches the server and its answer comes.
    RawHTTPClient later(between.port(), 5s);
    ASSERT_TRUE(later.sendRequest("GET", "/page"));
    between.set(State::pass);
    const auto answer = later.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "the page's body");
}

// The switch tells a request still waiting for its answer from one answered whose connection stays.
TEST_F(NetworkSwitchTest, ARequestWaitingOnAStalledLineIsToldFromAnAnsweredOne) {
    RawHTTPClient answered(between.port());
    ASSERT_TRUE(answered.sendRequest("GET", "/page"));
    ASSERT_TRUE(answered.readResponse());
    between.set(State::stall);
    RawHTTPClient waiting(between.port(), 300ms);
    ASSERT_TRUE(waiting.sendRequest("GET", "/page?second"));
    ASSERT_TRUE(eventually([&] { return between.requestsAsking("/page") == 2; }));
    EXPECT_EQ(between.connectionsOpenAsking("/page"), 2);
    EXPECT_EQ(between.connectionsAwaitingAsking("/page"), 1);
    EXPECT_EQ(between.connectionsAwaitingAsking("/page?second"), 1);
    waiting.abort();
    EXPECT_TRUE(eventually([&] { return between.connectionsAwaitingAsking("/page") == 0; }));
    EXPECT_EQ(between.connectionsOpenAsking("/page"), 1);
}

// One kind of request stalls while the others pass, until the switch is set again: the held one's
// answer then comes on the same connection.
TEST_F(NetworkSwitchTest, OneKindOfRequestStallsWhileTheOthersPass) {
    server.route("/film", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "the film"); });
    between.stallAsking("/film");
    RawHTTPClient held(between.port(), 5s);
    ASSERT_TRUE(held.sendRequest("GET", "/film"));
    ASSERT_TRUE(eventually([&] { return between.connectionsAwaitingAsking("/film") == 1; }));
    const auto page = fetchOnce(between.port(), "/page");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "the page's body");
    EXPECT_TRUE(server.requestsFor("/film").empty());
    between.set(State::pass);
    const auto film = held.readResponse();
    ASSERT_TRUE(film);
    EXPECT_EQ(film->body, "the film");
}

TEST_F(NetworkSwitchTest, AStalledBodyGivesTheHeadAndNotOneByteMore) {
    between.set(State::stallBody);
    RawHTTPClient client(between.port(), 300ms);
    ASSERT_TRUE(client.sendRequest("GET", "/page"));
    const auto head = client.readHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(client.readSome(4), "");
}

TEST_F(NetworkSwitchTest, ASlowSwitchHoldsEachAnswerBack) {
    between.set(State::slow, 400ms);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = fetchOnce(between.port(), "/page");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "the page's body");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

// Two answers at once share the narrow line: together they take as long as their bytes need at its
// rate, each comes whole, and a connection the client has left is no longer open on the switch.
TEST_F(NetworkSwitchTest, ANarrowLineSharesItsRateAmongTheAnswersAndEachComesWhole) {
    const std::string body(120 * 1024, 'v');
    server.route("/film", [body](const LoopbackRequest&) { return LoopbackResponse::text(200, body); });
    between.narrow(80 * 1024);
    const auto start = std::chrono::steady_clock::now();
    RawHTTPClient first(between.port()), second(between.port());
    ASSERT_TRUE(first.sendRequest("GET", "/film"));
    ASSERT_TRUE(second.sendRequest("GET", "/film"));
    const auto one = first.readResponse();
    const auto other = second.readResponse();
    ASSERT_TRUE(one && other);
    EXPECT_EQ(one->body, body);
    EXPECT_EQ(other->body, body);
    // 240 KiB at 80 KiB a second, less the line's first tenth of a second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2800ms);
    EXPECT_EQ(between.connectionsOpen(), 2);
    EXPECT_EQ(between.requestsAsking("/film"), 2);
    EXPECT_EQ(between.connectionsOpenAsking("/film"), 2);
    EXPECT_EQ(between.connectionsOpenAsking("/page"), 0);
    first.abort();
    second.abort();
    EXPECT_TRUE(eventually([&] { return between.connectionsOpen() == 0; }));
    EXPECT_EQ(between.connectionsOpenAsking("/film"), 0);
    EXPECT_EQ(between.requestsAsking("/film"), 2);
    // Passing again, the line is wide.
    between.set(State::pass);
    RawHTTPClient wide(between.port());
    ASSERT_TRUE(wide.sendRequest("GET", "/film"));
    const auto fast = wide.readResponse();
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, body);
}

TEST_F(NetworkSwitchTest, AServerCanBeShownItsOwnHost) {
    server.route("/host", [](const LoopbackRequest& request) {
        return LoopbackResponse::text(200, request.header("Host").value_or(""));
    });
    const std::string asked = "GET /host HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(between.port()) + "\r\n\r\n";
    RawHTTPClient plain(between.port());
    ASSERT_TRUE(plain.send(asked));
    auto seen = plain.readResponse();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->body, "127.0.0.1:" + std::to_string(between.port()));
    between.showServerItsOwnHost();
    RawHTTPClient shown(between.port());
    ASSERT_TRUE(shown.send(asked));
    seen = shown.readResponse();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->body, "127.0.0.1:" + std::to_string(server.port()));
}

}  // namespace network_switch_tests
