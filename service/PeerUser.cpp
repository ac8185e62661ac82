#include "service/PeerUser.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/FileDescriptor.h"

namespace tamsel {

std::optional<uid_t> LoopbackPeerUser(int fd) {
    sockaddr_in local = {};
    sockaddr_in peer = {};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        return std::nullopt;
    }
    const FileDescriptor diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.Get() < 0) {
        return std::nullopt;
    }
    // One exact lookup of the client's end: its source is our peer, its destination us.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message = {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    std::memcpy(message.request.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
    std::memcpy(message.request.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char answer[1024];
    const ssize_t got = recv(diag.Get(), answer, sizeof answer, 0);
    if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) {
        return std::nullopt;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(header, static_cast<unsigned>(got)) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // The kernel answers for exactly the asked tuple; check it did. A client that has
    // closed its end no longer has a socket file: what is left of it (an orphan, or the
    // time-wait remainder the kernel reports as owned by root) names no one's process.
    if (found->id.idiag_sport != peer.sin_port || found->id.idiag_dport != local.sin_port ||
        found->idiag_inode == 0) {
        return std::nullopt;
    }
    return static_cast<uid_t>(found->idiag_uid);
}

}  // namespace tamsel
