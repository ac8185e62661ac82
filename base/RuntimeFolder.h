#pragma once
// The user's private runtime folder: where the single-instance socket and the service
// key live. $XDG_RUNTIME_DIR when it names a folder only this user may enter;
// otherwise a folder "tamsel-<uid>" of this user's, mode 0700, in the temporary folder
// and, when another user holds that name, in the user's cache folder. Every folder is
// checked with lstat (type, owner, mode) before use; one of this user's that is not
// right is made afresh, one of another user's is never used.

#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace tamsel {

struct RuntimeFolder {
    std::string path;   // "" when there is no private place
    std::string error;  // why not, one sentence naming the places tried
};

RuntimeFolder UserRuntimeFolder(uid_t owner = geteuid());

// Why `path` is not a private folder of `owner` (not a folder, a link, another
// user's, open to others), or "" when it is.
std::string PrivateFolderProblem(const std::string& path, uid_t owner);

}  // namespace tamsel
