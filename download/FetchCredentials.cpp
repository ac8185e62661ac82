/*
 * Hands one request for a user name and password from a download worker to whoever answers it. The
 * object is built with the task's report id, the address, a proxy flag, the realm and whether an
 * earlier answer was refused. Answer takes effect only once, from any thread. The worker blocks in
 * Wait until that answer comes or its stop flag is set. The password is wiped once the worker has
 * taken it, and again on destruction.
 */
#include <chrono>

#include "base/UrlParse.h"
#include "base/WipeText.h"
#include "download/MediaFetcher.h"

namespace tamsel {

namespace {
// How often a waiting worker looks at its stop flag.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(200);
}  // namespace

CredentialsRequest::CredentialsRequest(int reportId, std::string url, bool proxy, std::string realm,
                                       bool refused)
    : m_nReportId(reportId),
      m_strUrl(std::move(url)),
      m_bProxy(proxy),
      m_strRealm(std::move(realm)),
      m_bRefused(refused) {}

CredentialsRequest::~CredentialsRequest() {
    WipeText(m_strPassword);
}

std::string CredentialsRequest::Host() const {
    ParsedUrl parsed;
    // Empty for a proxy request or an address ParseUrl cannot read.
    return !m_bProxy && ParseUrl(m_strUrl, parsed) ? parsed.host : std::string();
}

bool CredentialsRequest::IsPlainHttp() const {
    ParsedUrl parsed;
    return !m_bProxy && ParseUrl(m_strUrl, parsed) && parsed.scheme == "http";
}

void CredentialsRequest::Answer(bool ok, const std::string& user, const std::string& password) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the first answer counts, so a late second one cannot change what a waiting worker
        // already took.
        if (m_bAnswered) {
            return;
        }
        m_bAnswered = true;
        m_bOk = ok;
        if (ok) {
            m_strUser = user;
            m_strPassword = password;
        }
    }
    // Notified after the lock is released, so a woken waiter need not wait for the lock again.
    m_answered.notify_all();
}

bool CredentialsRequest::Wait(const std::atomic<int>& stop, std::string& user,
                              std::string& password) {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_bAnswered) {
        if (stop.load() != 0) {
            return false;
        }
        // The timed wait wakes every 200 ms even without a notification, so a stop is noticed
        // while nobody answers.
        m_answered.wait_for(guard, kStopCheckInterval);
    }
    if (!m_bOk) {
        return false;
    }
    user = m_strUser;
    password = m_strPassword;
    // After the copy, the stored password is wiped, so it lives on only in the caller's string.
    WipeText(m_strPassword);
    return true;
}

}  // namespace tamsel
