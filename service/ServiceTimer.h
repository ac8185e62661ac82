#pragma once
// One thread for the service's timed work: resuming a paced answer when its next
// bytes are due, and a periodic tick (the check of request heads). Callbacks must be
// short; they run outside the timer's lock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tamsel {

class ServiceTimer {
public:
    using Clock = std::chrono::steady_clock;

    ServiceTimer() = default;
    ~ServiceTimer();  // stops
    ServiceTimer(const ServiceTimer&) = delete;
    ServiceTimer& operator=(const ServiceTimer&) = delete;

    // Starts the thread; `tick` runs every `period`. False when no thread could be made.
    bool Start(std::chrono::milliseconds period, std::function<void()> tick);
    // Runs `callback` once `due` has come. Once Stop has begun (or before Start) it
    // runs at once in the caller: a suspended connection waiting for it is never lost.
    void At(Clock::time_point due, std::function<void()> callback);
    // Runs every callback still waiting, now, and joins the thread.
    void Stop();

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, std::function<void()>> m_due;
    std::function<void()> m_tick;
    std::chrono::milliseconds m_period{1000};
    bool m_bRunning = false;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace tamsel
