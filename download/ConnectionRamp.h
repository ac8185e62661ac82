#pragma once
// How many connections one file runs at a time. It begins with one and measures it, then
// tries the most allowed: a server that limits each connection shows a near-linear
// gain, and they all stay; a fast link, where one connection already takes what there
// is, shows none, and it goes back to one; a gain in between keeps only as many
// connections as the gain explains, if the rate holds with them. Every step down frees
// connections the server need not serve.
//
// Rates are measured over windows that open and close where a burst of data begins
// (data after a silence), since servers pace connections in bursts (nginx: 2 MiB every
// 100 ms at 20 MiB/s, and connections started together burst together): a window cut
// inside a burst misjudges the rate by up to a burst. Pure bookkeeping over the times
// and byte counts it is shown: no I/O, no clock.

#include <chrono>
#include <cstdint>

namespace tamsel {

class CConnectionRamp {
public:
    using Clock = std::chrono::steady_clock;

    // `maxConnections`: never more. Without `rampUp` all of them run from the start.
    CConnectionRamp(int maxConnections, bool rampUp);

    // How many connections should run now.
    int Target() const { return m_nTarget; }
    // No more steps will be taken.
    bool Settled() const { return m_bSettled; }
    // At every wake-up of the transfer: `bytes` its connections have written so far,
    // `running` connections open, `delivering` of them with body bytes in.
    void Observe(Clock::time_point now, std::uint64_t bytes, int running, int delivering);
    // The server refused a connection: at most `connections` from now on, and no steps.
    void Limit(int connections);
    // The rate of the last measured step, in bytes a second (0 before the first), for
    // the log.
    double LastRate() const { return m_dLastRate; }

private:
    enum class Step { One, All, Trimmed };

    void StepTo(Step step, int target, Clock::time_point now);
    bool Ready(int running, int delivering) const;
    void Open(Clock::time_point now, std::uint64_t before, bool afterSilence, int running);
    void Judge(double rate, Clock::time_point now);
    void Settle(int target);

    const int m_nMax;
    int m_nTarget;
    bool m_bSettled;
    Step m_step = Step::One;
    Clock::time_point m_stepBegan;
    bool m_bStarted = false;
    // The step under way: when all its connections began to deliver, and its window.
    bool m_bReady = false;
    Clock::time_point m_readyAt;
    bool m_bMeasuring = false;
    Clock::time_point m_windowBegan;
    Clock::duration m_window{};
    std::uint64_t m_nWindowBytes = 0;
    Clock::duration m_longestSilence{};
    int m_nWindowConnections = 0;
    // The last arrival of data.
    bool m_bArrived = false;
    std::uint64_t m_nLastBytes = 0;
    Clock::time_point m_lastArrival;
    // What the steps measured.
    double m_dOneRate = 0;
    double m_dAllRate = 0;
    int m_nAllConnections = 0;
    double m_dLastRate = 0;
};

}  // namespace tamsel
