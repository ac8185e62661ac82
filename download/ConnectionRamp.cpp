#include "download/ConnectionRamp.h"

#include <algorithm>
#include <cmath>

namespace tamsel {

namespace {

using namespace std::chrono_literals;

// A window lasts at least this long, and a few times what its connections took to
// begin delivering, so a far server's slow start is waited out. Windows over several
// connections are longer: they cost nothing where the server limits each connection,
// and more bursts in a window mean a truer rate.
constexpr auto kMinWindow = 50ms;
constexpr auto kWideWindow = 200ms;
constexpr int kSetupTimes = 3;
// Data after this much silence begins a burst.
constexpr auto kBurstSilence = 10ms;
// A window closes at the first burst after this many of its lengths at the latest, and
// one that sees no data then closes where it stands.
constexpr int kMaxWindows = 10;
// Connections that never all deliver (no free slot to the server, nothing left worth
// splitting, a server that holds extra connections) end the ramp where it stands; a
// first connection that never delivers is followed by all of them.
constexpr auto kReadyTimeout = 5s;
// More connections that add less than this to one connection's rate did not help.
constexpr double kNoGain = 1.10;
// Fewer connections are kept when they hold this share of what all of them reached; as
// many are tried as the gain explains, with this margin.
constexpr double kHeldShare = 0.90;
constexpr double kTrimMargin = 1.25;

}  // namespace

CConnectionRamp::CConnectionRamp(int maxConnections, bool rampUp)
    : m_nMax(std::max(1, maxConnections)),
      m_nTarget(rampUp ? 1 : m_nMax),
      m_bSettled(!rampUp || m_nMax == 1) {}

void CConnectionRamp::Limit(int connections) {
    Settle(std::clamp(connections, 1, m_nTarget));
}

void CConnectionRamp::Settle(int target) {
    m_nTarget = target;
    m_bSettled = true;
}

void CConnectionRamp::StepTo(Step step, int target, Clock::time_point now) {
    m_step = step;
    m_nTarget = target;
    m_stepBegan = now;
    m_bReady = false;
    m_bMeasuring = false;
}

bool CConnectionRamp::Ready(int running, int delivering) const {
    // Trying them all counts only once more than one runs.
    return delivering >= running && (m_step == Step::All ? running > 1 : running >= 1);
}

void CConnectionRamp::Observe(Clock::time_point now, std::uint64_t bytes, int running,
                              int delivering) {
    if (m_bSettled) {
        return;
    }
    if (!m_bStarted) {
        m_bStarted = true;
        m_stepBegan = now;
        m_nLastBytes = bytes;
    }
    const bool arrival = bytes > m_nLastBytes;
    const Clock::duration silence = m_bArrived ? now - m_lastArrival : Clock::duration::zero();
    const bool afterSilence = arrival && m_bArrived && silence >= kBurstSilence;
    // The transfer's first data begins a burst too.
    const bool burstStart = afterSilence || (arrival && !m_bArrived);
    const std::uint64_t before = m_nLastBytes;
    if (arrival) {
        m_bArrived = true;
        m_lastArrival = now;
        m_nLastBytes = bytes;
    }
    if (!m_bMeasuring) {
        if (!Ready(running, delivering)) {
            m_bReady = false;
        } else if (!m_bReady) {
            m_bReady = true;
            m_readyAt = now;
        }
        // A window opens at the start of a burst, or at any arrival once the data has
        // come without a silence for a while; the opening arrival's bytes are inside.
        if (m_bReady && arrival && (burstStart || now - m_readyAt >= kMinWindow)) {
            Open(now, before, afterSilence, running);
        } else if (now - m_stepBegan >= kReadyTimeout) {
            // A first connection that brings nothing is no measure: more may get through.
            if (m_step == Step::One) {
                StepTo(Step::All, m_nMax, now);
            } else {
                Settle(m_nTarget);
            }
        }
        return;
    }
    const Clock::duration took = now - m_windowBegan;
    const bool overdue = took >= kMaxWindows * m_window;
    if (!arrival) {
        if (overdue) {
            // Nothing comes: whatever arrived is the rate.
            Judge(static_cast<double>(bytes - m_nWindowBytes) /
                      std::chrono::duration<double>(took).count(),
                  now);
        }
        return;
    }
    // It closes at an arrival, whose bytes stay outside: where the data comes in bursts,
    // at the start of one, so the window holds whole bursts.
    const bool bursty = std::max(m_longestSilence, silence) >= kBurstSilence;
    if (took >= m_window && (!bursty || burstStart || overdue)) {
        Judge(static_cast<double>(before - m_nWindowBytes) /
                  std::chrono::duration<double>(took).count(),
              now);
        return;
    }
    m_longestSilence = std::max(m_longestSilence, silence);
}

void CConnectionRamp::Open(Clock::time_point now, std::uint64_t before, bool afterSilence,
                           int running) {
    m_bMeasuring = true;
    m_windowBegan = now;
    m_nWindowBytes = before;
    m_nWindowConnections = running;
    // Data that came after a silence is bursty: the window closes at a burst too.
    m_longestSilence = afterSilence ? kBurstSilence : Clock::duration::zero();
    const Clock::duration least = m_step == Step::One ? kMinWindow : kWideWindow;
    m_window = std::max<Clock::duration>(least, kSetupTimes * (m_readyAt - m_stepBegan));
}

void CConnectionRamp::Judge(double rate, Clock::time_point now) {
    m_dLastRate = rate;
    switch (m_step) {
        case Step::One:
            m_dOneRate = rate;
            StepTo(Step::All, m_nMax, now);
            return;
        case Step::All: {
            m_dAllRate = rate;
            m_nAllConnections = m_nWindowConnections;
            // A silent first connection makes any rate a gain.
            const double gain = m_dOneRate > 0 ? rate / m_dOneRate : m_nAllConnections;
            if (gain < kNoGain) {
                Settle(1);
                return;
            }
            const int explained = static_cast<int>(std::ceil(gain * kTrimMargin));
            if (explained >= m_nAllConnections) {
                Settle(m_nTarget);
                return;
            }
            StepTo(Step::Trimmed, std::max(2, explained), now);
            return;
        }
        case Step::Trimmed:
            Settle(rate >= kHeldShare * m_dAllRate ? m_nTarget : m_nAllConnections);
            return;
    }
}

}  // namespace tamsel
