#pragma once
// Who is at the other end of a loopback TCP connection: the kernel's record of the
// client's socket (sock_diag), which names the user who made it. tamsel-extractd
// takes this user's own processes (scripts, curl) without the request proof: anything
// running as this user can read the key anyway, and no other user passes.

#include <sys/types.h>

#include <optional>

namespace tamsel {

// The user owning the client socket of the accepted IPv4 connection `fd`; nullopt when
// the kernel does not tell (not IPv4, the client's socket already closed, no sock_diag).
std::optional<uid_t> LoopbackPeerUser(int fd);

}  // namespace tamsel
