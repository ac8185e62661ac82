#include "base/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/ErrnoText.h"

namespace tamsel {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

enum class Fitness { Fit, Absent, OursButWrong, Foreign };

Fitness Examine(const std::string& path, uid_t owner, std::string& problem) {
    struct stat info = {};
    if (lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        problem = error == ENOENT ? "it does not exist" : ErrnoText(error);
        return error == ENOENT ? Fitness::Absent : Fitness::Foreign;
    }
    if (info.st_uid != owner) {
        problem = "it belongs to another user";
        return Fitness::Foreign;
    }
    if (S_ISLNK(info.st_mode)) {
        problem = "it is a symbolic link";
        return Fitness::OursButWrong;
    }
    if (!S_ISDIR(info.st_mode)) {
        problem = "it is not a folder";
        return Fitness::OursButWrong;
    }
    if ((info.st_mode & 07777) != S_IRWXU) {
        problem = "its mode is not 0700";
        return Fitness::OursButWrong;
    }
    problem.clear();
    return Fitness::Fit;
}

// The process's umask may have taken bits away from a folder just made. They are put
// back on the very folder found at `path`, never on what the name may point at by then:
// it is held open (O_PATH, which needs no permission of it) and changed through its
// descriptor. Nobody else can enter it yet.
void RestoreOwnerBits(const std::string& path, uid_t owner) {
    const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;  // the next round's check says what is wrong
    }
    if (struct stat made = {};
        fstat(fd, &made) == 0 && made.st_uid == owner && (made.st_mode & 077) == 0) {
        // fchmod refuses an O_PATH descriptor; its /proc name reaches the same folder.
        chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), S_IRWXU);
    }
    close(fd);
}

// Makes `path` a fresh 0700 folder of `owner`'s unless it is one; "" on success.
std::string EnsurePrivateFolder(const std::string& path, uid_t owner) {
    std::string problem;
    // A few rounds: another process may create or remove the name between the checks.
    for (int round = 0; round < 4; ++round) {
        switch (Examine(path, owner, problem)) {
            case Fitness::Fit:
                return {};
            case Fitness::Foreign:
                return problem;
            case Fitness::OursButWrong: {
                // Ours by name and owner: whatever others could have put in it goes too.
                std::error_code error;
                std::filesystem::remove_all(path, error);
                if (error) {
                    return "it is not right and cannot be removed: " + error.message();
                }
                [[fallthrough]];
            }
            case Fitness::Absent:
                if (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
                    const int error = errno;
                    return "it cannot be made: " + ErrnoText(error);
                }
                RestoreOwnerBits(path, owner);
                break;
        }
    }
    return problem.empty() ? std::string("it keeps changing") : problem;
}

}  // namespace

std::string PrivateFolderProblem(const std::string& path, uid_t owner) {
    std::string problem;
    if (Examine(path, owner, problem) == Fitness::Fit) {
        return {};
    }
    return problem;
}

RuntimeFolder UserRuntimeFolder(uid_t owner) {
    RuntimeFolder folder;
    std::string tried;
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        const std::string problem = PrivateFolderProblem(runtime, owner);
        if (problem.empty()) {
            folder.path = runtime;
            return folder;
        }
        tried = runtime + " (" + problem + ")";
    }
    const std::string own = "tamsel-" + std::to_string(owner);
    std::string temporary = Environment("TMPDIR");
    if (temporary.empty()) {
        temporary = "/tmp";
    }
    std::string cache = Environment("XDG_CACHE_HOME");
    if (cache.empty() && !Environment("HOME").empty()) {
        cache = Environment("HOME") + "/.cache";
    }
    for (const std::string& parent : {temporary, cache}) {
        if (parent.empty()) {
            continue;
        }
        if (parent == cache) {
            std::error_code ignored;  // a missing cache folder is made as any program would
            std::filesystem::create_directories(parent, ignored);
        }
        const std::string candidate = parent + "/" + own;
        const std::string problem = EnsurePrivateFolder(candidate, owner);
        if (problem.empty()) {
            folder.path = candidate;
            return folder;
        }
        tried += (tried.empty() ? "" : ", ") + candidate + " (" + problem + ")";
    }
    folder.error =
        "There is no private folder of this user's for Tamsel's socket and key: " + tried + ".";
    return folder;
}

}  // namespace tamsel
