// tamsel-extractd: Tamsel's extraction service on its fixed port, in the
// foreground until SIGINT or SIGTERM. The program uses it only while it proves itself
// with the user's service key (ServiceProof.h), created here when there is none. It
// serves the program (which sends the request proof) and the processes of the user
// who runs it; nobody else.

#include <signal.h>

#include <cstdio>

#include "service/ExtractionService.h"
#include "service/ServiceContract.h"
#include "service/ServiceKey.h"

using namespace tamsel;

int main() {
    // Block the stop signals before any thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Scripts of the user who runs it may ask it too; other users' processes may not.
    ServiceOptions options;
    options.trustSameUserPeers = true;
    ExtractionService service(options);
    if (!service.Start(kServicePort)) {
        std::fprintf(stderr, "tamsel-extractd: port %d on %s is taken\n", kServicePort,
                     kServiceHost);
        return 1;
    }
    std::printf("tamsel-extractd listening on http://%s:%d/\n", kServiceHost, service.Port());
    std::fflush(stdout);
    // Tamsel uses this service only once it proves itself with the user's key.
    const ServiceKey key = LoadServiceKey(ServiceKeyFolder());
    if (key.bytes.empty()) {
        std::fprintf(stderr,
                     "tamsel-extractd: no service key (%s); Tamsel will not use this service\n",
                     key.error.c_str());
    }

    int received = 0;
    sigwait(&stopSignals, &received);
    service.Stop();
    return 0;
}
