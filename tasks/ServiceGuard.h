#pragma once
// Keeps the hidden browser talking to nobody but the program's own extraction service.
// A service this program runs on the port needs no proof: the program holds its bound
// socket. Any other holder of the port must prove before every load that it knows this
// user's service key (service/ServiceProof.h); until one does, nothing is sent there.
// While the port is held by anything else the program's own service is bound again and
// again, so that it takes the port once that is free.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tamsel {

class ExtractionService;

class CServiceGuard {
public:
    // The program's embedded service, started or not; it must outlive the guard. Without
    // one (a table in a test), only a service that proves itself is used.
    void UseOwnService(ExtractionService* service) { m_pOwn.store(service); }

    // The owner's thread (the service's): starts the own service on the service port
    // when it is not running and the port is free. True when it serves the port now.
    bool BindOwnService();

    // Any thread (the browser's worker), before loading `url`: 0 when it may be loaded.
    // Addresses on other ports pass; on the service's port only 127.0.0.1 is loaded, and
    // only from the own service or one that proves itself now. A port held by anything
    // else gives INET_E_SECURITY_PROBLEM (and HeldByStranger), an empty port
    // INET_E_CANNOT_CONNECT.
    int Admit(const std::string& url, const std::function<bool()>& cancelled);

    // Any thread (the browser's worker), for a load Admit let go: the header carrying
    // the user's request proof (service/ServiceProof.h) when `url` is on the service's
    // address, else none.
    std::vector<std::string> ProofHeaders(const std::string& url) const;

    // True since a check found the port held by something that is not ours, until the
    // port is ours again.
    bool HeldByStranger() const { return m_bStranger.load(); }

private:
    void MarkStranger(int port, const std::string& detail);
    void MarkOurs(const char* how);

    std::atomic<ExtractionService*> m_pOwn{nullptr};
    std::atomic<bool> m_bStranger{false};
};

// What the user is told, once, when another program holds the service's port.
std::string ServicePortTakenMessage(int port);
// What the status bar says meanwhile.
std::string ServicePortTakenStatus(int port);

}  // namespace tamsel
