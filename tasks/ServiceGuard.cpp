#include "tasks/ServiceGuard.h"

#include <curl/curl.h>

#include <cstdlib>

#include "base/AsciiText.h"
#include "resolve/NavigationCodes.h"
#include "service/ExtractionService.h"
#include "service/ServiceContract.h"
#include "service/ServiceKey.h"
#include "service/ServiceProof.h"
#include "tasks/TasksLog.h"

namespace tamsel {

namespace {

struct UrlParts {
    std::string host;
    long port = 0;
};

UrlParts PartsOf(const std::string& url) {
    UrlParts parts;
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return parts;
    }
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        parts.host = AsciiLower(host);
        parts.port = std::strtol(port, nullptr, 10);
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return parts;
}

}  // namespace

std::string ServicePortTakenMessage(int port) {
    return "Port " + std::to_string(port) + " on " + kServiceHost +
           " is used by another program, so Tamsel cannot reach its link service there. "
           "Your tasks wait and go on by themselves once the port is free.";
}

std::string ServicePortTakenStatus(int port) {
    return "Port " + std::to_string(port) + " is used by another program; tasks wait.";
}

bool CServiceGuard::BindOwnService() {
    ExtractionService* own = m_pOwn.load();
    if (own == nullptr) {
        return false;
    }
    const int port = ServicePort();
    if (own->Port() != 0) {
        return own->Port() == port;
    }
    if (!own->Start(port)) {
        return false;
    }
    MarkOurs("the program's own service took the port");
    return true;
}

int CServiceGuard::Admit(const std::string& url, const std::function<bool()>& cancelled) {
    const int port = ServicePort();
    const UrlParts parts = PartsOf(url);
    if (parts.port != port) {
        return 0;
    }
    // Other names of this machine may reach another socket (localhost can be ::1).
    if (parts.host != kServiceHost) {
        return NavStatus(INET_E_SECURITY_PROBLEM);
    }
    const ExtractionService* own = m_pOwn.load();
    if (own != nullptr && own->Port() == port) {
        return 0;
    }
    // Checked before every load: a service that has gone may have been replaced since.
    const ServiceCheck check = CheckServiceHolder(port, ServiceKeyFolder(), cancelled);
    switch (check.holder) {
        case ServiceHolder::Ours:
            MarkOurs("a service of this user proved itself there");
            return 0;
        case ServiceHolder::Nobody:
            return NavStatus(INET_E_CANNOT_CONNECT);
        case ServiceHolder::Stranger:
            MarkStranger(port, check.detail);
            return NavStatus(INET_E_SECURITY_PROBLEM);
        case ServiceHolder::Unknown:
            break;
    }
    return NavStatus(INET_E_CANNOT_CONNECT);
}

void CServiceGuard::MarkStranger(int port, const std::string& detail) {
    if (!m_bStranger.exchange(true)) {
        qCWarning(lcTasks).noquote() << QString::fromStdString(
            "port " + std::to_string(port) + " on " + kServiceHost +
            " is held by another program (" + detail + "); nothing is sent there and tasks wait");
    }
}

void CServiceGuard::MarkOurs(const char* how) {
    if (m_bStranger.exchange(false)) {
        qCInfo(lcTasks) << "the link service's port is ours again:" << how;
    }
}

}  // namespace tamsel
