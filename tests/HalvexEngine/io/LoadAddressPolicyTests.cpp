// Where a load's origin may lead the engine: the reach of each kind of origin (public, private,
// link, this machine), names judged by the addresses a resolver gives, names that do not resolve,
// and the connection check of the load's own host.
#include <gtest/gtest.h>

#include "HalvexEngine/io/LoadAddressPolicy.h"

namespace load_address_policy_tests {

using halvex::LoadAddressPolicy;
using platform::IPAddress;
using platform::IPAddressScope;

std::shared_ptr<LoadAddressPolicy> policyFor(const std::string& loadURL) {
    LoadAddressPolicy::Hooks hooks;
    hooks.resolver = [](const std::string& host) -> std::optional<std::vector<IPAddress>> {
        if (host == "emby.lan") return std::vector{*IPAddress::parse("192.168.1.5")};
        if (host == "public.test") return std::vector{*IPAddress::parse("203.0.113.5")};
        if (host == "sneaky.test") return std::vector{*IPAddress::parse("203.0.113.6"), *IPAddress::parse("::1")};
        if (host == "nowhere.test") return std::vector<IPAddress>{};
        return std::nullopt;
    };
    auto policy = LoadAddressPolicy::make(hooks);
    policy->addLoadOrigin(*platform::URL::parse(loadURL));
    return policy;
}

TEST(LoadAddressPolicy, EachKindOfOriginReachesItsOwnKindAndThePublicInternet) {
    const struct {
        const char* load;
        bool loopback, linkLocal, privateNetwork;
    } cases[] = {
        {"https://public.test/emby/master.m3u8", false, false, false},
        {"http://emby.lan:8096/emby/master.m3u8", false, true, true},
        {"http://[fe80::1]:8096/", false, true, true},
        {"http://127.0.0.1:8096/", true, true, true},
        {"http://localhost:8096/", true, true, true},
        {"https://nowhere.test/", false, false, false},  // an origin that does not resolve vouches for nothing
    };
    for (const auto& c : cases) {
        auto policy = policyFor(c.load);
        policy->resolveLoadOrigins();
        EXPECT_TRUE(policy->allowsScope(IPAddressScope::publicInternet)) << c.load;
        EXPECT_EQ(policy->allowsScope(IPAddressScope::loopback), c.loopback) << c.load;
        EXPECT_EQ(policy->allowsScope(IPAddressScope::linkLocal), c.linkLocal) << c.load;
        EXPECT_EQ(policy->allowsScope(IPAddressScope::privateNetwork), c.privateNetwork) << c.load;
    }
}

TEST(LoadAddressPolicy, NamesAreJudgedByEveryAddressTheyResolveTo) {
    auto policy = policyFor("https://public.test/master.m3u8");
    IPAddressScope refused = IPAddressScope::publicInternet;
    EXPECT_TRUE(policy->allowsHost("public.test", 443));
    EXPECT_FALSE(policy->allowsHost("sneaky.test", 443, &refused));  // one of its addresses is loopback
    EXPECT_EQ(refused, IPAddressScope::loopback);
    EXPECT_FALSE(policy->allowsHost("emby.lan", 8096, &refused));
    EXPECT_EQ(refused, IPAddressScope::privateNetwork);
    EXPECT_FALSE(policy->allowsHost("LOCALHOST.", 80));
    EXPECT_FALSE(policy->allowsHost("media.localhost", 80));
    EXPECT_FALSE(policy->allowsHost("0x7f.1", 80));
    EXPECT_FALSE(policy->allowsHost("::ffff:169.254.169.254", 80));
    // Nothing to judge yet: the connection is checked when it is made.
    EXPECT_TRUE(policy->allowsHost("nowhere.test", 443));
    EXPECT_TRUE(policy->addressesOf("anything.invalid").empty());
}

TEST(LoadAddressPolicy, TheConnectionCheckLetsTheLoadsOwnHostGoWhereverItResolves) {
    auto policy = policyFor("https://public.test/master.m3u8");
    policy->resolveLoadOrigins();
    const auto loopback = *IPAddress::parse("127.0.0.1");
    EXPECT_TRUE(policy->allowsConnection({"public.test", 443, loopback}));
    EXPECT_FALSE(policy->allowsConnection({"public.test", 8443, loopback}));
    EXPECT_FALSE(policy->allowsConnection({"cdn.test", 443, loopback}));
    EXPECT_FALSE(policy->allowsConnection({"cdn.test", 443, *IPAddress::parse("::ffff:10.0.0.1")}));
    EXPECT_TRUE(policy->allowsConnection({"cdn.test", 443, *IPAddress::parse("198.51.100.1")}));
}

}  // namespace load_address_policy_tests
