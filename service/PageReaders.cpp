/*
 * Runs page reads on a fixed pool of threads sharing one lock-guarded queue. m_nFree counts the
 * threads not running a read, and TrySubmit refuses once the queued jobs already match it: with 2
 * free and 2 queued, a third is refused. Stop lets the workers drain the queue before they exit.
 */
#include "service/PageReaders.h"

#include <system_error>
#include <utility>

namespace tamsel {

PageReaders::~PageReaders() {
    Stop();
}

bool PageReaders::Start(int threads) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_threads.empty()) {
            return false;
        }
        m_bStopping = false;
        m_nFree = threads;  // counted before they run, so no read is refused meanwhile
    }
    try {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] { Work(); });
        }
    } catch (const std::system_error&) {
        // Stop wakes and joins the threads already made, so none is left running when false
        // returns.
        Stop();
        return false;
    }
    return true;
}

bool PageReaders::TrySubmit(std::function<void()> read, std::function<void()> done) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Jobs waiting for their thread to wake already count against the free ones.
        if (m_bStopping || m_nFree <= static_cast<int>(m_jobs.size())) {
            return false;
        }
        m_jobs.push_back({std::move(read), std::move(done)});
    }
    m_wake.notify_one();
    return true;
}

void PageReaders::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
}

void PageReaders::Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_jobs.empty() || m_bStopping; });
        if (m_jobs.empty()) {
            break;  // stopping, and every accepted job has been run
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        --m_nFree;
        lock.unlock();
        job.read();
        lock.lock();
        ++m_nFree;
        lock.unlock();
        job.done();
        // Drops the job's functions, and what they capture, outside the lock before waiting again.
        job = {};
        lock.lock();
    }
}

}  // namespace tamsel
