/*
 * Decides which server on the service port the hidden browser may load. BindOwnService starts the
 * program's own extraction service there when it runs nowhere. Admit, asked before each load, lets
 * through other ports and the own service. For any other holder it asks CheckServiceHolder whether
 * that holder proves this user's key, and turns the answer into a navigation status. ProofHeaders
 * adds the proof header to service loads. MarkStranger sets the stranger flag and MarkOurs clears
 * it, and each logs only when the flag actually changes.
 */
#include "tasks/ServiceGuard.h"

#include "base/AsciiText.h"
#include "base/UrlParse.h"
#include "resolve/NavigationCodes.h"
#include "service/ExtractionService.h"
#include "service/ServiceContract.h"
#include "service/ServiceKey.h"
#include "service/ServiceProof.h"
#include "tasks/TasksLog.h"

namespace tamsel {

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
    // A service already running counts only if it serves the service port; it is never restarted
    // on another port.
    if (own->Port() != 0) {
        return own->Port() == port;
    }
    // A failed start (the port is still taken) leaves the stranger flag as it was.
    if (!own->Start(port)) {
        return false;
    }
    MarkOurs("the program's own service took the port");
    return true;
}

int CServiceGuard::Admit(const std::string& url, const std::function<bool()>& cancelled) {
    const int port = ServicePort();
    ParsedUrl parts;
    // An address that does not parse, or one on any other port, is not this guard's concern and
    // loads unchecked.
    if (!ParseUrl(url, parts) || parts.port != port) {
        return 0;
    }
    // Other names of this machine may reach another socket (localhost can be ::1).
    if (AsciiLower(parts.host) != kServiceHost) {
        return NavStatus(INET_E_SECURITY_PROBLEM);
    }
    const ExtractionService* own = m_pOwn.load();
    // The own service holds the bound socket, so no check is needed.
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
        // An undecided check is treated like an empty port and leaves the stranger flag alone.
        case ServiceHolder::Unknown:
            break;
    }
    return NavStatus(INET_E_CANNOT_CONNECT);
}

std::vector<std::string> CServiceGuard::ProofHeaders(const std::string& url) const {
    ParsedUrl parts;
    if (!ParseUrl(url, parts) || parts.port != ServicePort() ||
        AsciiLower(parts.host) != kServiceHost || AsciiLower(parts.scheme) != "http") {
        return {};
    }
    const ExtractionService* own = m_pOwn.load();
    // The own service signs with its own proof, without reading the key folder.
    if (own != nullptr && own->Port() == parts.port) {
        return {std::string(kServiceProofHeader) + ": " + own->RequestProof()};
    }
    // Another service of this user's, which proved itself to Admit with the same key.
    const ServiceKey key = LoadServiceKey(ServiceKeyFolder());
    const std::string proof = RequestProof(key.bytes);
    // When no proof can be made from the stored key, no header is sent at all.
    if (proof.empty()) {
        return {};
    }
    return {std::string(kServiceProofHeader) + ": " + proof};
}

void CServiceGuard::MarkStranger(int port, const std::string& detail) {
    // exchange returns the old value, so only the change from ours to stranger is logged, once per
    // stretch.
    if (!m_bStranger.exchange(true)) {
        qCWarning(lcTasks).noquote() << QString::fromStdString(
            "port " + std::to_string(port) + " on " + kServiceHost +
            " is held by another program (" + detail + "); nothing is sent there and tasks wait");
    }
}

void CServiceGuard::MarkOurs(const char* how) {
    // Logs only when a stranger was recorded before; a port that was ours all along stays silent.
    if (m_bStranger.exchange(false)) {
        qCInfo(lcTasks) << "the link service's port is ours again:" << how;
    }
}

}  // namespace tamsel
