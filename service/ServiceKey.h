#pragma once
// The user's service key: random bytes in a file only the user can read, in the user's
// runtime folder. The program and tamsel-extractd share it, so that a service on the
// loopback port can prove it is this user's own (service/ServiceProof.h). Whichever
// side needs the key first creates it; neither ever replaces or changes a file there.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace tamsel {

inline constexpr const char* kServiceKeyFileName = "tamsel-service.key";
inline constexpr std::size_t kServiceKeyBytes = 32;

// The folder of the key: the user's runtime folder (base/RuntimeFolder.h), "" when
// there is no private one.
std::string ServiceKeyFolder();

// A key, wiped when it goes.
struct ServiceKey {
    ServiceKey() = default;
    ~ServiceKey();
    ServiceKey(ServiceKey&& other) noexcept;
    ServiceKey& operator=(ServiceKey&&) = delete;
    ServiceKey(const ServiceKey&) = delete;
    ServiceKey& operator=(const ServiceKey&) = delete;

    std::string bytes;  // kServiceKeyBytes raw bytes; empty when no key could be had
    std::string error;  // why not, one phrase for the log
};

// Reads the key in `folder`, creating it there when there is none. Refused (no bytes,
// `error` says why): a folder that is not owned by `owner` or that others may write to;
// a key file that is a symbolic link, not a regular file, not owned by `owner`, open to
// anyone else, or not exactly a key.
ServiceKey LoadServiceKey(const std::string& folder, uid_t owner = geteuid());

}  // namespace tamsel
