#pragma once
// The name a page's title gives one task's file, passed from the user-interface thread,
// which files titles as they arrive, to the task's download worker, which asks for it
// once when the complete file moves into place (MediaFetcher::SetTitleAtMove). The
// table and the worker share it; neither reads the other's state.
//
// The page is read for its title only once the service has read it, so the title is
// often on its way as the download begins: while a read is awaited (Expect), the worker
// may wait for its end before it makes its part file (Set, or Settle when the read
// brought none or the task stops), at most a moment.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace tamsel {

class CTitleAtMove {
public:
    void Set(const std::string& name) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strName = name;
        m_bExpected = false;
        m_settled.notify_all();
    }
    // A title read for this task has begun.
    void Expect() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bExpected = true;
    }
    // Nothing more is waited for: the read ended without a title, or the task stops.
    void Settle() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bExpected = false;
        m_settled.notify_all();
    }
    // "" while no title came.
    std::string Get() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_strName;
    }
    // The name, once an awaited read has ended or `most` has passed.
    std::string WaitForName(std::chrono::milliseconds most) const {
        std::unique_lock<std::mutex> guard(m_lock);
        m_settled.wait_for(guard, most, [this] { return !m_bExpected; });
        return m_strName;
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_settled;
    std::string m_strName;
    bool m_bExpected = false;
};

}  // namespace tamsel
