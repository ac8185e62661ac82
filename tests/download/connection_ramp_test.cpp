// The connection ramp against simulated servers on a simulated clock: it must end with
// all connections where the server limits each one (smoothly or in bursts, as nginx
// does), with one where a single connection already takes the whole link, and with
// enough but not all where the server caps its total.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "download/ConnectionRamp.h"

using namespace tamsel;
using namespace std::chrono_literals;

namespace {

constexpr double kPace = 20.0 * 1024 * 1024;  // bytes a second per connection

struct Server {
    // Bytes a second that `n` delivering connections get together.
    std::function<double(int n)> total;
    // 0: data flows evenly; else each connection gets its share at once every period,
    // the first right after it connects.
    std::chrono::milliseconds burstPeriod{0};
    // Connections beyond the first never deliver.
    bool holdsExtra = false;
};

struct Outcome {
    int target = 0;
    bool settled = false;
    std::chrono::milliseconds firstRaise{-1};  // when the ramp first asked for more
    int lowestAfterRaise = 0;                  // the fewest it asked for after that
};

// Runs the ramp against `server` in 1 ms steps for up to 20 s of simulated time; the
// transfer follows the ramp's target. Connections opened together begin to deliver one
// after another, 2, 5, 8, ... ms after they open, as a client reads them in turn.
Outcome Simulate(
    const Server& server, int maxConnections = 8,
    const std::function<void(CConnectionRamp&, std::chrono::milliseconds)>& poke = {}) {
    struct Connection {
        std::chrono::milliseconds delivers;  // from then on
        double owed = 0;                     // bytes earned, not yet sent
    };
    CConnectionRamp ramp(maxConnections, true);
    std::vector<Connection> connections;
    const CConnectionRamp::Clock::time_point origin{};
    double bytes = 0;
    Outcome outcome;
    for (std::chrono::milliseconds now{0}; now < 20s && !ramp.Settled(); now += 1ms) {
        if (poke) {
            poke(ramp, now);
        }
        while (static_cast<int>(connections.size()) > ramp.Target()) {
            connections.pop_back();
        }
        for (int opened = 0; static_cast<int>(connections.size()) < ramp.Target(); ++opened) {
            connections.push_back({now + 2ms + opened * 3ms});
        }
        if (ramp.Target() > 1 && outcome.firstRaise < 0ms) {
            outcome.firstRaise = now;
            outcome.lowestAfterRaise = ramp.Target();
        }
        if (outcome.firstRaise >= 0ms) {
            outcome.lowestAfterRaise = std::min(outcome.lowestAfterRaise, ramp.Target());
        }
        int delivering = 0;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const bool held = server.holdsExtra && i > 0;
            delivering += !held && now >= connections[i].delivers;
        }
        const double share = delivering > 0 ? server.total(delivering) / delivering / 1000 : 0;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            const auto since = now - c.delivers;
            if ((server.holdsExtra && i > 0) || since < 0ms) {
                continue;
            }
            const bool burstDue =
                server.burstPeriod == 0ms || since.count() % server.burstPeriod.count() == 0;
            // A burst carries the share of the period ahead, as a pacer sends it.
            c.owed += share * (server.burstPeriod == 0ms ? 1 : 0);
            if (server.burstPeriod != 0ms && burstDue) {
                c.owed += share * static_cast<double>(server.burstPeriod.count());
            }
            if (burstDue) {
                bytes += c.owed;
                c.owed = 0;
            }
        }
        ramp.Observe(origin + now, static_cast<std::uint64_t>(bytes),
                     static_cast<int>(connections.size()), delivering);
    }
    outcome.target = ramp.Target();
    outcome.settled = ramp.Settled();
    return outcome;
}

TEST(ConnectionRampTest, EndsWithTheConnectionsThatRaiseTheRate) {
    const struct {
        const char* name;
        Server server;
        int least;    // connections it must end with, at least
        int most;     // and at most
        bool steady;  // once it has them all, it never asks for fewer
    } cases[] = {
        {"each connection paced, evenly", {[](int n) { return n * kPace; }}, 8, 8, true},
        // Connections started together burst together, and a client reads them in turn:
        // a window must hold whole bursts, or the rate looks lower than it is.
        {"each connection paced in bursts, as nginx",
         {[](int n) { return n * kPace; }, 100ms},
         8,
         8,
         true},
        {"one connection takes the whole link", {[](int) { return 1e9; }}, 1, 1, false},
        {"the same in bursts of the client's reads", {[](int) { return 1e9; }, 20ms}, 1, 1, false},
        // 2.5 connections' worth: enough to reach it, not all.
        {"the server caps its total",
         {[](int n) { return std::min(n * kPace, 2.5 * kPace); }},
         3,
         7,
         false},
        {"only all of them reach the rate",
         {[](int n) { return n >= 8 ? 3 * kPace : kPace; }},
         8,
         8,
         false},
        {"the first connection brings nothing",
         {[](int n) { return n == 1 ? 0.0 : n * kPace; }},
         8,
         8,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Simulate(c.server);
        EXPECT_TRUE(outcome.settled);
        EXPECT_GE(outcome.target, c.least);
        EXPECT_LE(outcome.target, c.most);
        if (c.steady) {
            EXPECT_EQ(outcome.lowestAfterRaise, c.most);
        }
    }
}

TEST(ConnectionRampTest, AServerPacingInBurstsIsJudgedWithinTwoOfThem) {
    // Every window spent on one connection costs a paced download seven connections' worth.
    const Outcome outcome = Simulate({[](int n) { return n * kPace; }, 100ms});
    EXPECT_GE(outcome.firstRaise, 50ms);
    EXPECT_LE(outcome.firstRaise, 200ms);
}

TEST(ConnectionRampTest, EndsWhereItStandsWhenItCannotMeasure) {
    // Extra connections that never deliver: no step can be judged, and it ends anyway.
    const Outcome held = Simulate({[](int n) { return n * kPace; }, 0ms, true});
    EXPECT_TRUE(held.settled);

    // A refusal ends the ramp at once, at no more than the server bore.
    const Outcome refused =
        Simulate({[](int n) { return n * kPace; }}, 8, [](CConnectionRamp& ramp, auto now) {
            if (now == 100ms) {
                ramp.Limit(3);
            }
        });
    EXPECT_TRUE(refused.settled);
    EXPECT_LE(refused.target, 3);
}

TEST(ConnectionRampTest, WithoutRampOrRoomEveryConnectionRunsFromTheStart) {
    const CConnectionRamp all(8, false);
    EXPECT_TRUE(all.Settled());
    EXPECT_EQ(all.Target(), 8);
    const CConnectionRamp one(1, true);
    EXPECT_TRUE(one.Settled());
    EXPECT_EQ(one.Target(), 1);
}

}  // namespace
