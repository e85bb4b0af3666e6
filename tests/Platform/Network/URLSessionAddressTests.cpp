// Where a session's connections go: the scope of every written form of an address, the connection
// filter asked with the address each connection is about to use (first hops and redirect hops,
// names the resolver answered), and the resolver hook that stands in for the system's (a name that
// resolves to loopback, a name that does not resolve).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Platform/Network/IPAddress.h"
#include "Platform/Network/URLSession.h"
#include "tests/Platform/Network/NetworkTestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace url_session_address_tests {

using platform::IPAddress;
using platform::IPAddressScope;
using platform::URLConnectionCandidate;
using platform::URLError;
using platform::URLSession;
using platform::URLSessionConfiguration;
using varnu::testing::load;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

TEST(IPAddressScopes, EveryWrittenFormOfAnAddressHasItsScope) {
    const struct {
        const char* text;
        IPAddressScope scope;
        const char* canonical;
    } cases[] = {
        {"127.0.0.1", IPAddressScope::loopback, "127.0.0.1"},
        {"127.1", IPAddressScope::loopback, "127.0.0.1"},
        {"2130706433", IPAddressScope::loopback, "127.0.0.1"},
        {"0x7f.0.0.1", IPAddressScope::loopback, "127.0.0.1"},
        {"0177.0.0.1", IPAddressScope::loopback, "127.0.0.1"},
        {"127.255.3.4", IPAddressScope::loopback, "127.255.3.4"},
        {"0.0.0.0", IPAddressScope::loopback, "0.0.0.0"},
        {"::1", IPAddressScope::loopback, "::1"},
        {"[::1]", IPAddressScope::loopback, "::1"},
        {"::", IPAddressScope::loopback, "::"},
        {"::ffff:127.0.0.1", IPAddressScope::loopback, "::ffff:127.0.0.1"},
        {"[::ffff:7f00:1]", IPAddressScope::loopback, "::ffff:127.0.0.1"},
        {"::127.0.0.1", IPAddressScope::loopback, "::127.0.0.1"},
        {"64:ff9b::7f00:1", IPAddressScope::loopback, "64:ff9b::7f00:1"},
        {"169.254.169.254", IPAddressScope::linkLocal, "169.254.169.254"},
        {"fe80::1", IPAddressScope::linkLocal, "fe80::1"},
        {"[fe80::1%25eth0]", IPAddressScope::linkLocal, "fe80::1"},
        {"::ffff:169.254.1.1", IPAddressScope::linkLocal, "::ffff:169.254.1.1"},
        {"10.1.2.3", IPAddressScope::privateNetwork, "10.1.2.3"},
        {"172.16.0.1", IPAddressScope::privateNetwork, "172.16.0.1"},
        {"172.31.255.255", IPAddressScope::privateNetwork, "172.31.255.255"},
        {"192.168.1.20", IPAddressScope::privateNetwork, "192.168.1.20"},
        {"100.64.0.1", IPAddressScope::privateNetwork, "100.64.0.1"},
        {"fd12:3456::1", IPAddressScope::privateNetwork, "fd12:3456::1"},
        {"fec0::1", IPAddressScope::privateNetwork, "fec0::1"},
        {"::ffff:192.168.0.1", IPAddressScope::privateNetwork, "::ffff:192.168.0.1"},
        {"172.32.0.1", IPAddressScope::publicInternet, "172.32.0.1"},
        {"100.128.0.1", IPAddressScope::publicInternet, "100.128.0.1"},
        {"203.0.113.9", IPAddressScope::publicInternet, "203.0.113.9"},
        {"2001:db8::1", IPAddressScope::publicInternet, "2001:db8::1"},
        {"::ffff:8.8.8.8", IPAddressScope::publicInternet, "::ffff:8.8.8.8"},
    };
    for (const auto& c : cases) {
        const auto address = IPAddress::parse(c.text);
        // Ends the test on a failed parse, since the next lines dereference the result.
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->scope(), c.scope) << c.text;
        EXPECT_EQ(address->text(), c.canonical) << c.text;
        // The canonical text must parse back to an equal address. For the fe80::1%25eth0 row that
        // text has no zone, so equality must hold without it.
        EXPECT_EQ(IPAddress::parse(address->text()), address) << c.text;
    }
    // Host names and malformed addresses must give no address at all: trailing blanks are not
    // trimmed, g is no hex digit, and 999 does not fit in a byte.
    for (const char* name : {"localhost", "example.com", "", "[]", "1.2.3.4 x", "1.2.3.4\t", "::g", "999.1.1.1"}) {
        EXPECT_FALSE(IPAddress::parse(name)) << name;
    }
}

// Gives each test two loopback servers and a session whose filter writes down what it was asked.
// The filter captures the fixture, so a session made by filtering() must not connect once the
// fixture is gone.
class URLSessionAddressTest : public ::testing::Test {
protected:
    // A session whose filter records every candidate and refuses loopback addresses on `refusedPort`
    // (every loopback address when it is 0).
    std::shared_ptr<URLSession> filtering(
        int refusedPort, std::function<std::optional<std::vector<IPAddress>>(const std::string&)> resolver = {}) {
        auto config = URLSessionConfiguration::defaultConfiguration();
        // The port is captured by value because the filter is called long after filtering() has
        // returned.
        config.connectionFilter = [this, refusedPort](const URLConnectionCandidate& candidate) {
            std::lock_guard guard(lock);
            candidates.push_back(candidate);
            return !(candidate.address.scope() == IPAddressScope::loopback &&
                     (refusedPort == 0 || candidate.port == refusedPort));
        };
        config.hostResolver = std::move(resolver);
        return URLSession::create(config);
    }
    // Hands out a copy made under the lock, so a test can look at it while the filter may still be
    // adding candidates.
    std::vector<URLConnectionCandidate> seen() {
        std::lock_guard guard(lock);
        return candidates;
    }

    LoopbackHTTPServer server;
    // The second server plays the service that redirects must not reach; `server` is where the
    // requests start.
    LoopbackHTTPServer local;
    std::mutex lock;
    // Grows over all loads and sessions of one test and is not cleared between them.
    std::vector<URLConnectionCandidate> candidates;
};

TEST_F(URLSessionAddressTest, ARefusedAddressIsNeverConnectedTo) {
    server.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "served"); });
    auto session = filtering(0);
    const auto result = load(*session, server.url("/x"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::cannotConnectToHost);
    ASSERT_TRUE(result.error->underlyingError());
    // The outer code is the same as for a closed port; the underlying error is what tells a
    // refusal by the filter apart.
    EXPECT_EQ(result.error->underlyingError()->description,
              "connection to 127.0.0.1 refused by the session's address filter");
    // Counts connections rather than requests: the filter has to be asked before the socket
    // connects, not merely before the request is sent.
    EXPECT_EQ(server.connectionCount(), 0);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].host, "127.0.0.1");
    EXPECT_EQ(seen()[0].port, server.port());
    EXPECT_EQ(seen()[0].address.text(), "127.0.0.1");
}

// Each redirect hop is checked at its own connection, whatever form its Location writes the
// address in; the hops before it are served.
TEST_F(URLSessionAddressTest, EveryRedirectHopIsCheckedAtItsConnection) {
    local.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "the machine's own service"); });
    const std::string port = std::to_string(local.port());
    // Four spellings of the same loopback service, then /hop, which adds one more redirect on the
    // first server before it leads to targets[0].
    const std::vector<std::string> targets = {"http://127.0.0.1:" + port + "/secret",
                                              "http://localhost:" + port + "/secret",
                                              "http://[::ffff:127.0.0.1]:" + port + "/secret",
                                              "http://2130706433:" + port + "/secret", "/hop"};
    server.setFallback([targets](const LoopbackRequest& request) {
        // Has to come before the index is read, since std::stoul would throw on "hop". Other paths
        // are indexes: /2 gives "2" and so targets[2].
        if (request.path == "/hop") return LoopbackResponse::redirect(302, targets[0]);
        return LoopbackResponse::redirect(302, targets.at(std::stoul(request.path.substr(1))));
    });
    // Refuses loopback on the second server's port alone, so the first hops, which are loopback
    // too, are still served.
    auto session = filtering(local.port());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto result = load(*session, server.url("/" + std::to_string(i)));
        ASSERT_TRUE(result.error) << targets[i];
        EXPECT_EQ(result.error->code(), URLError::cannotConnectToHost) << targets[i];
    }
    EXPECT_EQ(local.requestCount(), 0u);
    EXPECT_EQ(local.connectionCount(), 0);
    // The four direct targets cost one request each and /4 costs two (/4, then /hop), so six are
    // expected where five are asked for.
    EXPECT_GE(server.requestCount(), targets.size());
}

// The hook answers for names the system cannot: the request goes to its address under its own
// name, and the filter sees that address; an empty answer is a name that does not resolve.
TEST_F(URLSessionAddressTest, TheResolverHookAnswersForNamesAndTheFilterJudgesItsAddresses) {
    server.setFallback([](const LoopbackRequest& request) {
        // Sends the Host header back as the body, which lets the test see the name the request
        // went out under.
        return LoopbackResponse::text(200, request.header("Host").value_or("none"));
    });
    // Three different answers: a list of addresses, an empty list for a name that does not exist,
    // and nullopt where the hook has nothing to say about the name.
    const auto resolver = [](const std::string& host) -> std::optional<std::vector<IPAddress>> {
        if (host == "media.test") return std::vector<IPAddress>{*IPAddress::parse("127.0.0.1")};
        if (host == "gone.test") return std::vector<IPAddress>{};
        return std::nullopt;
    };
    // Port 1 is not the server's, so this filter records the candidates and lets them through.
    auto allowing = filtering(1, resolver);
    const std::string named = "http://media.test:" + std::to_string(server.port()) + "/x";
    const auto served = load(*allowing, named);
    ASSERT_FALSE(served.error) << served.error->localizedDescription();
    EXPECT_EQ(served.text(), "media.test:" + std::to_string(server.port()));
    ASSERT_FALSE(seen().empty());
    // The candidate carries both the name from the URL and the address from the hook, so a filter
    // can judge by either.
    EXPECT_EQ(seen().back().host, "media.test");
    EXPECT_EQ(seen().back().address.text(), "127.0.0.1");
    const auto unknown = load(*allowing, "http://gone.test:" + std::to_string(server.port()) + "/x");
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->code(), URLError::cannotFindHost);

    // The same name and hook with a filter that refuses loopback: the address decides, although
    // the URL holds just a name.
    auto refusing = filtering(0, resolver);
    const auto refused = load(*refusing, named);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), URLError::cannotConnectToHost);
    // Still the one request of the first load; neither the unknown name nor the refused address
    // reached the server.
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace url_session_address_tests
