#pragma once
// The name a page's title gives one task's file, passed from the user-interface thread,
// which files titles as they arrive, to the task's download worker, which asks for it
// once when the complete file moves into place (MediaFetcher::SetTitleAtMove). The
// table and the worker share it; neither reads the other's state.

#include <mutex>
#include <string>

namespace tamsel {

class CTitleAtMove {
public:
    void Set(const std::string& name) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strName = name;
    }
    // "" while no title came.
    std::string Get() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_strName;
    }

private:
    mutable std::mutex m_lock;
    std::string m_strName;
};

}  // namespace tamsel
