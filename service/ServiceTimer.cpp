/*
 * Runs one background thread that fires one-shot callbacks when they fall due, plus a periodic
 * tick. The thread sleeps on a condition variable until the earlier of the two. At queues
 * callbacks in a time-ordered multimap and wakes the thread only when the new one is due first.
 * Stop sets the stopping flag, joins the thread and then runs every callback still waiting.
 * Callbacks and the tick run with the lock released, so they may call At again.
 */
#include "service/ServiceTimer.h"

#include <system_error>
#include <utility>
#include <vector>

namespace tamsel {

ServiceTimer::~ServiceTimer() {
    Stop();
}

bool ServiceTimer::Start(std::chrono::milliseconds period, std::function<void()> tick) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A second Start while running is refused and keeps the first tick and period.
    if (m_bRunning) {
        return false;
    }
    m_period = period;
    m_tick = std::move(tick);
    m_bStopping = false;
    try {
        // If no thread can be made, m_bRunning stays false, so At runs callbacks at once and Stop
        // does nothing.
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    m_bRunning = true;
    return true;
}

void ServiceTimer::At(Clock::time_point due, std::function<void()> callback) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bRunning && !m_bStopping) {
            // Waking only for a new earliest entry is enough, because otherwise the thread already
            // sleeps until something due no later than this.
            const bool earliest = m_due.empty() || due < m_due.begin()->first;
            m_due.emplace(due, std::move(callback));
            if (earliest) {
                m_wake.notify_one();
            }
            return;
        }
    }
    // Run outside the lock, so a callback that calls At or Stop cannot deadlock.
    callback();
}

void ServiceTimer::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bRunning) {
            return;
        }
        m_bStopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Emptied only after the join, so no queued callback also runs on the timer thread; At runs
    // any callback added after stopping began itself.
    std::multimap<Clock::time_point, std::function<void()>> left;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        left.swap(m_due);
        m_bRunning = false;
    }
    for (auto& [due, callback] : left) {
        callback();
    }
}

void ServiceTimer::Run() {
    // The first tick comes one period after the thread starts, not at once.
    auto nextTick = Clock::now() + m_period;
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_bStopping) {
        const auto now = Clock::now();
        std::vector<std::function<void()>> ready;
        while (!m_due.empty() && m_due.begin()->first <= now) {
            ready.push_back(std::move(m_due.begin()->second));
            m_due.erase(m_due.begin());
        }
        const bool tick = now >= nextTick;
        if (tick) {
            // Counted from now, not from the missed time, so a late wakeup skips ticks instead of
            // running them back to back.
            nextTick = now + m_period;
        }
        if (!ready.empty() || tick) {
            lock.unlock();
            for (auto& callback : ready) {
                callback();
            }
            if (tick && m_tick) {
                m_tick();
            }
            lock.lock();
            // Loops back instead of sleeping, since the callbacks may have added entries or taken
            // time past the next due.
            continue;
        }
        auto wakeAt = nextTick;
        if (!m_due.empty() && m_due.begin()->first < wakeAt) {
            wakeAt = m_due.begin()->first;
        }
        // A notify or a spurious wakeup just reruns the loop, which rechecks the clock and
        // m_bStopping.
        m_wake.wait_until(lock, wakeAt);
    }
}

}  // namespace tamsel
