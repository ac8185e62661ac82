#pragma once
// Other programs the download benchmarks measure against or serve from (curl, aria2c,
// nginx): found on the search path, started without a shell, waited for.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tamsel {

// The full path of program `name` on PATH (and in the sbin folders, where nginx lives);
// "" when there is none.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder + "/" + name;
        struct stat status {};
        if (!folder.empty() && ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Starts `argv` (argv[0] a full path); -1 when it could not be started.
inline pid_t StartProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

// Waits for `pid`; its exit status, or -1 when it did not exit normally or cannot be
// waited for.
inline int WaitForProgram(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `argv` to its end; its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& argv) {
    const pid_t pid = StartProgram(argv);
    return pid < 0 ? -1 : WaitForProgram(pid);
}

}  // namespace tamsel
