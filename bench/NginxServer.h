#pragma once
// nginx on a loopback port serving one folder twice: under /paced/ with each connection
// limited to a rate (nginx's limit_rate, as media servers and CDNs limit), under /free/
// as fast as it can. Two workers, as a server runs: one alone is itself the limit for
// eight paced connections on a busy machine. The workers read the folder as nobody.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "bench/ToolProcess.h"
#include "tests/support/LoopbackClient.h"

namespace tamsel {

class NginxServer {
public:
    // `folder` holds the files to serve and takes nginx's own files (configuration, pid,
    // log); `pace` is bytes a second per connection under /paced/, as nginx reads
    // limit_rate ("20m": 20 MiB/s).
    NginxServer(std::string nginx, std::string folder, std::string pace)
        : m_strNginx(std::move(nginx)),
          m_strFolder(std::move(folder)),
          m_strPace(std::move(pace)) {}
    ~NginxServer() { Stop(); }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Start() {
        m_nPort = FreePort();
        if (::chmod(m_strFolder.c_str(), 0755) != 0) {
            return false;
        }
        const std::string config = m_strFolder + "/nginx.conf";
        {
            std::ofstream out(config);
            out << "daemon off;\nworker_processes 2;\n"
                << "pid " << m_strFolder << "/nginx.pid;\n"
                << "error_log " << m_strFolder << "/nginx-error.log warn;\n"
                << "events { worker_connections 256; }\n"
                << "http {\n  access_log off;\n  sendfile on;\n"
                << "  client_body_temp_path " << m_strFolder << "/nginx-body;\n"
                << "  default_type application/octet-stream;\n"
                << "  server {\n    listen 127.0.0.1:" << m_nPort << ";\n"
                << "    location /paced/ { alias " << m_strFolder << "/; limit_rate " << m_strPace
                << "; }\n"
                << "    location /free/ { alias " << m_strFolder << "/; }\n  }\n}\n";
            if (!out || m_nPort <= 0) {
                return false;
            }
        }
        m_pid = StartProgram({m_strNginx, "-q", "-p", m_strFolder + "/", "-c", config});
        for (int i = 0; i < 500 && m_pid > 0; ++i) {
            if (Accepts()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            WaitForProgram(m_pid);
            m_pid = -1;
        }
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
    }

private:
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = -1;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return port;
    }
    bool Accepts() const { return testsupport::LoopbackClient(m_nPort).Connected(); }

    const std::string m_strNginx;
    const std::string m_strFolder;
    const std::string m_strPace;
    int m_nPort = -1;
    pid_t m_pid = -1;
};

}  // namespace tamsel
