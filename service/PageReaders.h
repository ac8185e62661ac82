#pragma once
// The threads that read pages for the service. Reading a page can take seconds (a
// silent host), so it runs here, never on the thread that serves the connections. A
// read is taken only when a thread is free: a full pool refuses at once instead of
// queueing reads behind slow ones.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tamsel {

class PageReaders {
public:
    PageReaders() = default;
    ~PageReaders();  // stops
    PageReaders(const PageReaders&) = delete;
    PageReaders& operator=(const PageReaders&) = delete;

    // Starts `threads` threads; false (and none left running) when they cannot be made.
    bool Start(int threads);
    // Hands `read` to a free thread; false when every thread is taken or Stop has begun.
    // `done` runs on that thread after `read`, once the thread counts as free again:
    // a client answered by `done` may ask for its next read at once.
    bool TrySubmit(std::function<void()> read, std::function<void()> done);
    // Refuses new jobs, lets the taken ones finish and joins every thread.
    void Stop();

private:
    void Work();

    struct Job {
        std::function<void()> read;
        std::function<void()> done;
    };

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_nFree = 0;
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace tamsel
