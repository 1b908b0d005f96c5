/*
 * Tests the server's admission rules: which peer addresses are trusted, how many connections may
 * be open, and how many bytes requests may hold at once. Connection slots and budget charges are
 * owning objects, so the tests give places and bytes back by destroying, moving or overwriting
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/connection_limits.h"
#include "http/inflight_budget.h"
#include "http/trusted_networks.h"

namespace lxfb_server {
namespace {

namespace ip = boost::asio::ip;

TEST(TrustedNetworks, MatchesAddressesAndNetworksOfBothFamilies) {
    TrustedNetworks trusted;
    // Add returns an empty string on success and a message otherwise. The second call extends the
    // list instead of replacing it.
    ASSERT_EQ(trusted.Add("10.1.0.0/16,192.0.2.7"), "");
    ASSERT_EQ(trusted.Add("fd00::/8,::1"), "");
    // The "::ffff:" rows are IPv4 addresses in IPv6 form and must be judged by the IPv4 entries.
    struct Case {
        const char* address;
        bool trusted;
    } cases[] = {
        {"10.1.200.3", true},
        {"10.2.0.1", false},
        {"192.0.2.7", true},
        {"192.0.2.8", false},
        {"fd12::5", true},
        {"fe80::1", false},
        {"::1", true},
        {"::2", false},
        {"::ffff:10.1.0.9", true},
        {"::ffff:192.0.2.8", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trusted.Contains(ip::make_address(c.address)), c.trusted) << c.address;
    }
    for (const char* bad : {"", "10.0.0.0/33", "example.org", "10.0.0.1/8/2", "1.2.3.4,,"}) {
        TrustedNetworks other;
        EXPECT_NE(other.Add(bad), "") << bad;
    }
}

TEST(ConnectionLimits, CountsPerPeerAndInTotalAndGivesPlacesBack) {
    // Three connections in total, two for each peer.
    ConnectionLimits limits(3, 2);
    std::vector<ConnectionSlot> slots;
    for (int i = 0; i < 2; ++i) {
        slots.push_back(limits.AdmitTotal());
        ASSERT_TRUE(slots.back());
        EXPECT_TRUE(slots.back().AdmitPeer("a"));
    }
    ConnectionSlot third = limits.AdmitTotal();
    ASSERT_TRUE(third);
    // The refusal costs only the peer's place: `third` keeps its place in the total and can still
    // be admitted as "b".
    EXPECT_FALSE(third.AdmitPeer("a"));  // a has its two
    EXPECT_TRUE(third.AdmitPeer("b"));
    EXPECT_FALSE(limits.AdmitTotal());  // three in all
    slots.pop_back();                   // one of a's ends
    EXPECT_EQ(limits.open(), 2u);
    ConnectionSlot fourth = limits.AdmitTotal();
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(fourth.AdmitPeer("a"));
    ConnectionSlot moved = std::move(fourth);  // a move keeps one place, not two
    EXPECT_EQ(limits.open(), 3u);
}

TEST(InflightBudget, RefusesGrowthPastTheLimitUnlessARequestIsAlone) {
    InflightBudget budget(1000);
    BudgetCharge alone = budget.Charge();
    EXPECT_TRUE(alone.Grow(600));
    EXPECT_TRUE(alone.Grow(5000));  // alone: may exceed the budget
    BudgetCharge second = budget.Charge();
    EXPECT_FALSE(second.Grow(1));
    // Overwriting the charge releases its 5600 bytes.
    alone = budget.Charge();  // the first request ends
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_TRUE(second.Grow(700));
    BudgetCharge third = budget.Charge();
    // 700 and 300 fill the budget of 1000 exactly, which is allowed; the refused byte after that
    // must not be counted.
    EXPECT_TRUE(third.Grow(300));
    EXPECT_FALSE(third.Grow(1));
    EXPECT_EQ(budget.used(), 1000u);
}

}  // namespace
}  // namespace lxfb_server
