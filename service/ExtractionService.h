#pragma once
// Tamsel's own extraction service: a small web site on the loopback interface that
// turns the address of a video page into a page of "Download" links to its media.

#include <atomic>
#include <cstdint>
#include <string>

#include "service/ConnectionWatch.h"
#include "service/PageFetcher.h"
#include "service/PageMemory.h"
#include "service/PageReaders.h"
#include "service/ServiceContract.h"
#include "service/ServiceRoutes.h"
#include "service/ServiceTimer.h"

struct MHD_Daemon;

namespace tamsel {

struct ServiceOptions {
    PageFetchLimits fetch;                         // reading the pages asked about
    std::uint64_t sampleBytesPerSecond = 4 << 20;  // 0: the sample clip is not paced
    // Page reads at once, each on a thread of its own; more are refused with 503. The
    // other pages are served by the connection thread and never wait for a read.
    int maxPageFetches = 6;
    // The bodies of the page reads in flight, together (at least fetch.maxBytes); a
    // read that would pass it is refused with 503. See PageMemory.h.
    std::size_t pageBodyBytes = 24 << 20;
    // Connections held at once; more are closed as they arrive.
    int maxConnections = 256;
    // Time for a request's head, from the connection's start or the end of its
    // previous answer; connections past it are cut (also idle keep-alive ones).
    long headDeadlineMs = 5000;
    // The folder of the user's service key, with which /health proves the service is
    // the user's own and requests prove they come from the user's program
    // (ServiceProof.h); "": the user's runtime folder.
    std::string keyFolder;
    // tamsel-extractd: a request from a process of the user who runs the service counts
    // as proven too (service/PeerUser.h). The embedded service takes the proof only.
    bool trustSameUserPeers = false;
};

// Start and Stop belong to one thread (the owner's). One thread serves every
// connection (epoll); page reads run on a bounded pool of threads of their own.
// All of them end before Stop returns.
class ExtractionService {
public:
    explicit ExtractionService(ServiceOptions options = {});
    ~ExtractionService();  // stops
    ExtractionService(const ExtractionService&) = delete;
    ExtractionService& operator=(const ExtractionService&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) and serves on a background thread.
    // False when the port is taken or the service already runs.
    bool Start(int port = kServicePort);
    // Ends every request in flight promptly and waits for the serving threads.
    void Stop();
    // The bound port, 0 when not running.
    int Port() const { return m_port.load(); }
    // Bytes the page reads and their unsent answers hold now, of options.pageBodyBytes.
    std::size_t PageBytesHeld() const { return m_memory.BodyBytesInUse(); }
    // Why the last Start failed ("" after one that worked).
    const std::string& StartFailure() const { return m_strStartFailure; }
    // This run's form key (see RequestAdmission.h); fixed for the object's life.
    const std::string& FormKey() const { return m_strFormKey; }
    // The value of kServiceProofHeader this service takes: from the user's key, or,
    // when no key can be had, from a key of this object's own that only this process
    // knows. Fixed for the object's life.
    const std::string& RequestProof() const { return m_strRequestProof; }

private:
    friend struct ServiceCallbacks;

    // What GET /health answers: the health text, and the proof for `challenge`.
    ServiceAnswer HealthAnswer(const std::string& challenge) const;

    const ServiceOptions m_options;
    const std::string m_strFormKey;
    const std::string m_strRequestProof;
    MHD_Daemon* m_pDaemon = nullptr;
    std::string m_strStartFailure;
    PageMemory m_memory;
    ConnectionWatch m_watch;
    PageReaders m_readers;
    ServiceTimer m_timer;
    std::atomic<int> m_port{0};
    std::atomic<bool> m_stopping{false};
};

// The text GET /health answers with (and a proof when challenged, ServiceProof.h).
inline constexpr const char* kServiceHealthText = "tamsel-extractd";

// True when a Tamsel extraction service answers on 127.0.0.1:`port`.
bool IsServiceRunningOn(int port);

}  // namespace tamsel
