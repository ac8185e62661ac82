/*
 * Runs the browser-host installer when any argument is "--install-browser-hosts", before any
 * application object exists; otherwise it runs the program.
 */
#include <cstring>

#include "app/BrowserHosts.h"
#include "app/CQuilletApp.h"

int main(int argc, char** argv) {
    // Installing the browser hosts needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--install-browser-hosts") == 0) {
            return tamsel::InstallBrowserHostsCommand(argc, argv);
        }
    }
    tamsel::CQuilletApp app(argc, argv);
    return app.Run();
}
