#include "service/PeerUser.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/FileDescriptor.h"

namespace {

using tamsel::FileDescriptor;
using tamsel::LoopbackPeerUser;

// A listening socket on 127.0.0.1 at a port of the kernel's choice.
struct Listener {
    FileDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address = {};

    Listener() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(socket.Get(), 4) != 0 ||
            getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
    }
    int Connect() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? fd
                                                                                             : -1;
    }
    FileDescriptor Accept() const { return FileDescriptor(accept(socket.Get(), nullptr, nullptr)); }
};

// The kernel names the owner of the connecting socket while that socket is open; a client
// that has closed its end is no one (what is left of it reads as root's).
TEST(PeerUserTest, NamesTheOpenClientsOwnerAndNoOneOnceItClosed) {
    const Listener listener;
    const FileDescriptor client(listener.Connect());
    ASSERT_GE(client.Get(), 0);
    const FileDescriptor served = listener.Accept();
    EXPECT_EQ(LoopbackPeerUser(served.Get()), geteuid());

    const int closing = listener.Connect();
    ASSERT_GE(closing, 0);
    const FileDescriptor left = listener.Accept();
    ASSERT_EQ(write(closing, "GET / HTTP/1.1\r\n\r\n", 18), 18);
    close(closing);
    char request[32] = {};
    ASSERT_GT(read(left.Get(), request, sizeof request), 0);  // the request came
    EXPECT_EQ(LoopbackPeerUser(left.Get()), std::nullopt);
}

// Another user's open client is named as that user.
TEST(PeerUserTest, NamesAnotherUsersClient) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    constexpr uid_t kOtherUser = 65534;
    const Listener listener;
    int hold[2] = {-1, -1};
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Only system calls from here: the parent has threads. The connection stays open
        // until the parent closes its end of the pipe.
        char done = 0;
        close(hold[1]);
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0 || listener.Connect() < 0) {
            _exit(1);
        }
        (void)!read(hold[0], &done, 1);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(hold[0]);
    const FileDescriptor served = listener.Accept();
    EXPECT_EQ(LoopbackPeerUser(served.Get()), kOtherUser);
    close(hold[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
