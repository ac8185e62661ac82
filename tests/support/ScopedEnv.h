#pragma once
// Sets or removes an environment variable for one scope and puts back what was there.
// setenv is unsafe beside a thread reading the environment (curl reads the proxy
// variables on a fetcher's thread): make a ScopedEnv before the test starts the code
// that reads it, and let it go after that code has stopped.

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* saved = std::getenv(name)) {
            m_saved = saved;
        }
        Put(value);
    }
    ~ScopedEnv() { Put(m_saved); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // NOLINTBEGIN(concurrency-mt-unsafe): tests change the environment only while no
    // thread of theirs reads it (see above)
    void Put(const std::optional<std::string>& value) const {
        if (value) {
            setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }
    // NOLINTEND(concurrency-mt-unsafe)

    std::string m_name;
    std::optional<std::string> m_saved;
};

}  // namespace testsupport
