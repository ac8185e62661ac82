#include "service/ExtractionService.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "base/ErrnoText.h"
#include "base/WipeText.h"
#include "service/PeerUser.h"
#include "service/RequestAdmission.h"
#include "service/ResultAnswer.h"
#include "service/SampleMedia.h"
#include "service/ServiceKey.h"
#include "service/ServiceLog.h"
#include "service/ServiceProof.h"

namespace tamsel {

namespace {

using Clock = std::chrono::steady_clock;

// The connection's memory pool holds its head, so this caps the head's size as well
// (a longer one is answered 431 by the library itself).
constexpr std::size_t kConnectionMemory = 32 * 1024;
// Seconds without any traffic (a reader that stopped reading, say) before a connection
// is closed; heads have their own, shorter deadline.
constexpr unsigned kIdleTimeoutSeconds = 10;
constexpr std::uint64_t kClipBlock = 64 * 1024;

// One request's state, from its head to its answer.
struct RequestState {
    RouteDecision decision;  // made when the head is complete
    std::string range;       // the Range header, for the sample clip
    std::string challenge;   // the health check's challenge
    bool begun = false;
    bool busy = false;         // no page reader was free
    bool answerReady = false;  // set by a page reader before it resumes the connection
    ServiceAnswer answer;
    BodyShare answerShare;  // the page answer's part of the body budget while it is sent
};

// One sample clip answer in progress.
struct ClipStream {
    ExtractionService* service = nullptr;
    MHD_Connection* connection = nullptr;
    SampleRange range;
    std::uint64_t bytesPerSecond = 0;
    Clock::time_point start = Clock::now();
};

ConnectionWatch::Entry* WatchEntryOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionWatch::Entry*>(info->socket_context) : nullptr;
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                         const char* value, size_t valueSize) {
    auto* headers = static_cast<HeaderList*>(cls);
    headers->emplace_back(std::string(key, keySize),
                          value != nullptr ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

std::optional<std::string> QueryValue(MHD_Connection* connection, const char* name) {
    const char* value = nullptr;
    size_t size = 0;
    if (MHD_lookup_connection_value_n(connection, MHD_GET_ARGUMENT_KIND, name,
                                      std::char_traits<char>::length(name), &value,
                                      &size) != MHD_YES) {
        return std::nullopt;
    }
    return value != nullptr ? std::string(value, size) : std::string();
}

RequestHead ReadHead(MHD_Connection* connection, const char* path, const char* method) {
    RequestHead head;
    head.method = method;
    head.path = path;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &CollectHeader, &head.headers);
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE)) {
        head.headBytes = info->header_size;
    }
    head.url = QueryValue(connection, "url");
    head.formKey = QueryValue(connection, kServiceFormKeyField).value_or(std::string());
    head.challenge = QueryValue(connection, kHealthChallengeParam).value_or(std::string());
    return head;
}

// An answer's bytes, and their part of the body budget until the library is done.
struct SentBody {
    std::string text;
    BodyShare share;
};

void DeleteSentBody(void* body) {
    delete static_cast<SentBody*>(body);
}

MHD_Result Send(MHD_Connection* connection, MHD_Response* response, int status,
                const std::string& contentType, const HeaderList& headers) {
    if (response == nullptr) {
        return MHD_NO;  // out of memory: the library closes the connection
    }
    for (const auto& [name, value] : SecurityHeaders()) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    for (const auto& [name, value] : headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.c_str());
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued;
}

// `share`: what the body holds of the page budget, given back once the client has it
// (or is gone), so that answers a client reads slowly stay within the budget.
MHD_Result SendAnswer(MHD_Connection* connection, ServiceAnswer& answer, BodyShare share = {}) {
    auto* body = new SentBody{std::move(answer.body), std::move(share)};
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->text.size(), body->text.data(), &DeleteSentBody, body);
    if (response == nullptr) {
        delete body;
    }
    return Send(connection, response, answer.status, answer.contentType, answer.headers);
}

// Page reads allocate megabytes on several threads. With its default, sliding
// thresholds glibc then serves such blocks from each thread's heap and keeps the top
// of that heap (up to twice the largest block freed) resident, which malloc_trim
// does not hand back: some 10 MiB per reader thread. A fixed threshold keeps blocks
// of 256 KiB and more in mappings of their own, returned as soon as they are freed.
void ReturnBigBlocksWhenFreed() {
    static std::once_flag once;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): once; a racing malloc sees the old or new threshold
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
}

// Whether a listening socket can take 127.0.0.1:`port` now. Asked before any thread is
// started, so that a port held by another program costs a retry one socket, not the
// start and join of the readers and the timer. `error` says why not.
bool PortIsFree(int port, std::string& error) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = ErrnoText(errno);
        return false;
    }
    const int on = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, kServiceHost, &address.sin_addr);
    const bool free = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!free) {
        error = ErrnoText(errno);
    }
    close(probe);
    return free;
}

// The request proof of the user's key in `keyFolder` ("": the runtime folder). Without
// a key the service makes one of its own: then only this process can use it.
std::string ProofForKeyIn(const std::string& keyFolder) {
    const ServiceKey key = LoadServiceKey(keyFolder.empty() ? ServiceKeyFolder() : keyFolder);
    if (!key.bytes.empty()) {
        return RequestProof(key.bytes);
    }
    qCWarning(lcService) << "no service key:" << QString::fromStdString(key.error)
                         << "- only this process can use its service";
    std::string own(kServiceKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(own.data()), static_cast<int>(own.size())) !=
        1) {
        return std::string();  // nothing proves itself: every request is refused
    }
    std::string proof = RequestProof(own);
    WipeText(own);
    return proof;
}

// A request from a process of the user who runs this service.
bool PeerIsThisUser(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) {
        return false;
    }
    const std::optional<uid_t> user = LoopbackPeerUser(info->connect_fd);
    return user && *user == geteuid();
}

void LogFromLibrary(void*, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    qCDebug(lcService) << "http:" << QString::fromUtf8(line).trimmed();
}

}  // namespace

// The library's callbacks, with access to the service they serve.
struct ServiceCallbacks {
    // The library is C: nothing may be thrown through it. Running out of memory closes
    // the connection (never a suspended one: see Begin).
    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* path,
                                const char* method, const char* version, const char* upload,
                                size_t* uploadSize, void** requestCls) {
        try {
            return Handle(*static_cast<ExtractionService*>(cls), connection, path, method, version,
                          upload, uploadSize, requestCls);
        } catch (const std::exception&) {
            return MHD_NO;
        }
    }

    static MHD_Result Handle(ExtractionService& owner, MHD_Connection* connection, const char* path,
                             const char* method, const char*, const char*, size_t* uploadSize,
                             void** requestCls) {
        ExtractionService* service = &owner;
        auto* state = static_cast<RequestState*>(*requestCls);
        if (state == nullptr) {
            state = new RequestState;
            *requestCls = state;
            if (ConnectionWatch::Entry* entry = WatchEntryOf(connection)) {
                service->m_watch.HeadComplete(entry);
            }
            const RequestHead head = ReadHead(connection, path, method);
            const bool proven =
                FormKeyMatches(head.Header(kServiceProofHeader), service->m_strRequestProof) ||
                (service->m_options.trustSameUserPeers && PeerIsThisUser(connection));
            state->decision =
                RouteRequest(head, service->m_port.load(), service->m_strFormKey, proven);
            state->range = head.Header("Range");
            state->challenge = head.challenge;
            if (state->decision.kind == RouteDecision::Kind::kAnswer) {
                // Answered at the head: a refused request's body, however slowly it comes,
                // is never waited for, and is dropped with the connection.
                return SendAnswer(connection, state->decision.answer);
            }
            return MHD_YES;  // the rest answers once the request is complete
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;  // bodies are refused at the head; nothing is kept
            return MHD_YES;
        }
        if (!state->begun) {
            state->begun = true;
            return Begin(*service, connection, *state);
        }
        if (state->busy) {
            state->busy = false;
            ServiceAnswer busy = BusyAnswer(state->decision.address, service->m_strFormKey);
            return SendAnswer(connection, busy);
        }
        if (state->answerReady) {
            state->answerReady = false;
            return SendAnswer(connection, state->answer, std::move(state->answerShare));
        }
        return MHD_YES;
    }

    static MHD_Result Begin(ExtractionService& service, MHD_Connection* connection,
                            RequestState& state) {
        RouteDecision& decision = state.decision;
        switch (decision.kind) {
            case RouteDecision::Kind::kAnswer:
                return SendAnswer(connection, decision.answer);
            case RouteDecision::Kind::kHealth: {
                ServiceAnswer health = service.HealthAnswer(state.challenge);
                return SendAnswer(connection, health);
            }
            case RouteDecision::Kind::kSampleClip:
                return SendClip(service, connection, SampleRangeFor(state.range));
            case RouteDecision::Kind::kReadPage:
                break;
        }
        // The read runs on a page reader; the connection waits suspended, costing no
        // thread, and the reader resumes it with the answer in `state`. Nothing here may
        // throw between suspending and handing over, or resuming.
        const std::string address = decision.address;
        RequestState* pending = &state;
        std::function<void()> read = [&service, pending, address] {
            ServiceAnswer answer;
            try {
                ResultAnswer result =
                    AnswerForAddress(address, service.m_options.fetch, service.m_stopping,
                                     service.m_strFormKey, &service.m_memory);
                answer = {result.status, "text/html; charset=utf-8", std::move(result.html), {}};
                if (result.status == 503) {
                    answer.headers.emplace_back("Retry-After", "2");
                }
                // Until the client has it, the answer counts like a body in flight.
                BodyShare share(&service.m_memory);
                if (share.GrowTo(answer.body.size())) {
                    pending->answerShare = std::move(share);
                } else {
                    answer = BusyAnswer(address, service.m_strFormKey);
                }
            } catch (...) {
                answer = {};
                answer.status = 500;  // out of memory, most likely: no page to make
            }
            pending->answer = std::move(answer);
            pending->answerReady = true;
        };
        std::function<void()> done = [connection] {
            MHD_resume_connection(connection);
            // A big page's parse leaves its memory in the allocator's arenas; hand it back
            // while the answer goes out, not before.
            malloc_trim(0);
        };
        MHD_suspend_connection(connection);
        bool taken = false;
        try {
            taken = service.m_readers.TrySubmit(std::move(read), std::move(done));
        } catch (const std::exception&) {
        }
        if (!taken) {
            state.busy = true;  // answered once resumed
            MHD_resume_connection(connection);
        }
        return MHD_YES;
    }

    static MHD_Result SendClip(ExtractionService& service, MHD_Connection* connection,
                               const SampleRange& range) {
        if (range.status == 416) {
            ServiceAnswer refusal = ErrorAnswer(416, "The clip has no such part.");
            refusal.headers.emplace_back("Content-Range", range.ContentRange());
            return SendAnswer(connection, refusal);
        }
        auto* stream = new ClipStream{&service, connection, range,
                                      service.m_options.sampleBytesPerSecond, Clock::now()};
        MHD_Response* response = MHD_create_response_from_callback(
            range.length, kClipBlock, &ReadClip, stream,
            [](void* cls) { delete static_cast<ClipStream*>(cls); });
        if (response == nullptr) {
            delete stream;
        }
        HeaderList headers = {{"Accept-Ranges", "bytes"}};
        if (range.status == 206) {
            headers.emplace_back("Content-Range", range.ContentRange());
        }
        return Send(connection, response, range.status, "video/x-flv", headers);
    }

    // Fills the next bytes of a clip once they are due at its pace; until then the
    // connection waits suspended and the timer resumes it.
    static ssize_t ReadClip(void* cls, uint64_t position, char* buffer, size_t max) {
        auto* stream = static_cast<ClipStream*>(cls);
        ExtractionService& service = *stream->service;
        if (service.m_stopping.load()) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        if (position >= stream->range.length) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        std::uint64_t chunk = std::min<std::uint64_t>(max, stream->range.length - position);
        if (const std::uint64_t rate = stream->bytesPerSecond; rate > 0) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stream->start)
                    .count();
            const std::uint64_t dueBytes = static_cast<std::uint64_t>(elapsed) * rate / 1000000;
            const std::uint64_t wanted = std::min(chunk, kClipBlock);
            if (dueBytes < position + wanted) {
                const auto due =
                    stream->start + std::chrono::microseconds((position + wanted) * 1000000 / rate);
                MHD_Connection* connection = stream->connection;
                std::function<void()> resume = [connection] { MHD_resume_connection(connection); };
                MHD_suspend_connection(connection);
                try {
                    service.m_timer.At(due, std::move(resume));
                } catch (const std::exception&) {
                    MHD_resume_connection(connection);
                    return MHD_CONTENT_READER_END_WITH_ERROR;
                }
                return 0;
            }
            chunk = std::min(chunk, dueBytes - position);
        }
        FillSampleMedia(stream->range.first + position, buffer, static_cast<std::size_t>(chunk));
        return static_cast<ssize_t>(chunk);
    }

    static void OnCompleted(void* cls, MHD_Connection* connection, void** requestCls,
                            MHD_RequestTerminationCode) {
        auto* service = static_cast<ExtractionService*>(cls);
        delete static_cast<RequestState*>(*requestCls);
        *requestCls = nullptr;
        if (ConnectionWatch::Entry* entry = WatchEntryOf(connection)) {
            service->m_watch.AnswerDone(entry);
        }
    }

    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
        auto* service = static_cast<ExtractionService*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            *socketContext = nullptr;
            try {
                if (info != nullptr) {
                    *socketContext = service->m_watch.Opened(info->connect_fd);
                }
            } catch (const std::exception&) {
                // Unwatched: the library's idle timeout still ends it.
            }
        } else if (*socketContext != nullptr) {
            service->m_watch.Closed(static_cast<ConnectionWatch::Entry*>(*socketContext));
            *socketContext = nullptr;
        }
    }
};

ExtractionService::ExtractionService(ServiceOptions options)
    : m_options(std::move(options)),
      m_strFormKey(NewFormKey()),
      m_strRequestProof(ProofForKeyIn(m_options.keyFolder)),
      m_memory(std::max(m_options.pageBodyBytes, m_options.fetch.maxBytes)) {}

ExtractionService::~ExtractionService() {
    Stop();
}

ServiceAnswer ExtractionService::HealthAnswer(const std::string& challenge) const {
    const std::string& folder = m_options.keyFolder;
    return {200,
            "text/plain",
            tamsel::HealthAnswer(challenge, m_port.load(),
                                 folder.empty() ? ServiceKeyFolder() : folder),
            {}};
}

bool ExtractionService::Start(int port) {
    if (m_pDaemon != nullptr || port < 0 || port > 65535) {
        m_strStartFailure = m_pDaemon != nullptr ? "it runs already" : "no such port";
        return false;
    }
    m_strStartFailure.clear();
    if (std::string busy; port != 0 && !PortIsFree(port, busy)) {
        m_strStartFailure = "the port cannot be taken: " + busy;
        qCDebug(lcService) << "port" << port << QString::fromStdString(m_strStartFailure);
        return false;
    }
    m_stopping.store(false);
    ReturnBigBlocksWhenFreed();
    const auto deadline = std::chrono::milliseconds(std::max(100L, m_options.headDeadlineMs));
    const auto tick =
        std::clamp(deadline / 10, std::chrono::milliseconds(20), std::chrono::milliseconds(250));
    if (!m_readers.Start(std::max(1, m_options.maxPageFetches)) ||
        !m_timer.Start(tick, [this, deadline] { m_watch.CutLateHeads(deadline); })) {
        Stop();
        m_strStartFailure = "its threads could not be started";
        return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, kServiceHost, &address.sin_addr);
    // The library sets SO_REUSEADDR only (not SO_REUSEPORT), so a second service finds
    // the port taken instead of sharing it.
    const unsigned connections = static_cast<unsigned>(std::max(1, m_options.maxConnections));
    // clang-format off
    m_pDaemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
            MHD_USE_ERROR_LOG,
        static_cast<std::uint16_t>(port), nullptr, nullptr, &ServiceCallbacks::OnRequest, this,
        MHD_OPTION_EXTERNAL_LOGGER, &LogFromLibrary, nullptr,
        MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_LIMIT, connections,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
        MHD_OPTION_NOTIFY_COMPLETED, &ServiceCallbacks::OnCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &ServiceCallbacks::OnConnection, this,
        MHD_OPTION_END);
    // clang-format on
    if (m_pDaemon == nullptr) {
        Stop();
        m_strStartFailure = "the HTTP server could not listen on the port";
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_pDaemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port.store(info != nullptr ? info->port : port);
    return true;
}

void ExtractionService::Stop() {
    m_stopping.store(true);
    // Reads in flight see the stop flag within 50 ms; each resumes its connection.
    m_readers.Stop();
    // Paced clips waiting for their next bytes are resumed now, and end.
    m_timer.Stop();
    if (m_pDaemon != nullptr) {
        // No connection is suspended any more: the library may close them all.
        MHD_stop_daemon(m_pDaemon);
        m_pDaemon = nullptr;
    }
    m_port.store(0);
}

bool IsServiceRunningOn(int port) {
    if (port <= 0 || port > 65535) {
        return false;
    }
    httplib::Client client(kServiceHost, port);
    client.set_connection_timeout(0, 500000);
    client.set_read_timeout(2, 0);
    client.set_write_timeout(2, 0);
    const auto answer = client.Get("/health");
    return answer && answer->status == 200 && answer->body == kServiceHealthText;
}

}  // namespace tamsel
