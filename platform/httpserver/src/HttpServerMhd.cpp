// HttpServerFactory over libmicrohttpd (one thread per connection).
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "httpserver/HttpServer.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxSystem/kxJsonString.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "wendrel/kxUrl.h"

namespace tq {

namespace {

// RAII owner of a running daemon.
struct DaemonDeleter {
    // Stopping the daemon waits for its connection threads, so once this returns no callback can
    // use the ServerState it was started with.
    void operator()(MHD_Daemon* daemon) const {
        if (daemon != nullptr) MHD_stop_daemon(daemon);
    }
};
using DaemonPtr = std::unique_ptr<MHD_Daemon, DaemonDeleter>;

// Gives up this code's own reference to a response. A queued response holds a second one inside
// the daemon, so the body lives on until it has been sent.
struct ResponseDeleter {
    void operator()(MHD_Response* response) const {
        if (response != nullptr) MHD_destroy_response(response);
    }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDeleter>;

// Bytes of a body past its cap read (and dropped) so that the client can get its 413, at least.
constexpr uint64_t kMaxDroppedBytes = uint64_t(64) << 20;

// Deadline of the request headers of one connection.
struct ConnectionWatch {
    int fd = -1;                     // the connection's socket
    // Counted on the clock of GetTimeBaseMs, in milliseconds.
    int64_t deadlineMs = INT64_MAX;  // headers must be complete by then; INT64_MAX while serving
    bool closed = false;             // shut down for passing the deadline
    std::string remote;              // client address for the log line
};

// One per RunServer call, living on its stack and handed to the daemon's callbacks as cls. The
// three pointers are borrowed from RunServer's arguments, so the daemon must be stopped before
// that call returns.
struct ServerState {
    const HttpServerSettings* settings = nullptr;
    const HttpServerFactory::HandlerFactory* factory = nullptr;
    const kx::kxCancelInterfaceReadOnly* cancel = nullptr;
    std::mutex poolMutex;                                            // guards handlers and idle
    std::vector<std::unique_ptr<RequestHandlerInterface>> handlers;  // every handler, first one first
    // Plain pointers into handlers. Growth of that vector moves its unique_ptrs but not the
    // objects, so these stay valid until destroyHandlers.
    std::vector<RequestHandlerInterface*> idle;                      // handlers not serving a request
    // Raised in the first accessHandler call of a request and lowered in requestCompleted;
    // RunServer polls it while stopping.
    std::atomic<int> inFlight{0};        // requests between arrival and completion
    std::mutex watchMutex;               // guards watches and their fields
    std::set<ConnectionWatch*> watches;  // open connections, owned
};

// Per-request state kept by the daemon between the calls of the access handler.
struct Exchange {
    std::unique_ptr<HttpRequest> request;
    bool bodyFailed = false;    // the body could not be stored
    // Counted in whole chunks, starting with the one that crossed the cap.
    uint64_t droppedBytes = 0;  // body bytes received after the body passed its cap
};

// Returns the pointer connectionEvent left in the socket context, or null when there is none. The
// fields behind it may only be touched under watchMutex.
ConnectionWatch* watchOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionWatch*>(info->socket_context) : nullptr;
}

// Runs on a connection's thread while closeLateConnections reads the same field from RunServer's
// thread, hence the lock.
void setDeadline(ServerState& state, MHD_Connection* connection, int64_t deadlineMs) {
    ConnectionWatch* watch = watchOf(connection);
    if (watch == nullptr) return;
    std::lock_guard<std::mutex> lock(state.watchMutex);
    watch->deadlineMs = deadlineMs;
}

// Reuses the handler released last and makes a new one only when none is idle, so the pool grows
// to the highest number of requests served at once and does not shrink before shutdown. The caller
// holds the handler alone until it calls releaseHandler.
RequestHandlerInterface* acquireHandler(ServerState& state) {
    std::lock_guard<std::mutex> lock(state.poolMutex);
    if (!state.idle.empty()) {
        RequestHandlerInterface* handler = state.idle.back();
        state.idle.pop_back();
        return handler;
    }
    // The factory runs under poolMutex: handlers are made one at a time, and a slow factory also
    // holds up requests that want to take or return one.
    RequestHandlerInterface* handler = (*state.factory)(*state.cancel);
    // A null result is not stored; it goes back to the caller, which answers Unavailable, and the
    // next request tries the factory again.
    if (handler != nullptr) state.handlers.emplace_back(handler);
    return handler;
}

// The handler must come from acquireHandler and must not be null, since a null entry would later
// be handed out as an idle handler.
void releaseHandler(ServerState& state, RequestHandlerInterface* handler) {
    std::lock_guard<std::mutex> lock(state.poolMutex);
    state.idle.push_back(handler);
}

// Called by libmicrohttpd once per header. Returning MHD_YES keeps the iteration going; MHD_NO
// would drop the headers that follow.
enum MHD_Result collectHeader(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    auto* request = static_cast<HttpRequest*>(cls);
    request->addRequestHeader(key != nullptr ? key : "", value != nullptr ? value : "");
    return MHD_YES;
}

// A parameter without an equals sign, as in "?a", arrives with a null value and is stored as an
// empty string.
enum MHD_Result collectQuery(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    auto* request = static_cast<HttpRequest*>(cls);
    request->addQueryParameter(key != nullptr ? key : "", value != nullptr ? value : "");
    return MHD_YES;
}

// Gives "-" when the daemon knows no client address and an empty string for a family other than
// IPv4 and IPv6. The buffer is sized for the longest IPv6 text, which also covers IPv4.
std::string remoteAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "-";
    char text[INET6_ADDRSTRLEN] = {0};
    const sockaddr* addr = info->client_addr;
    if (addr->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof(text));
    } else if (addr->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof(text));
    }
    return text;
}

// Builds {"error":{"code":N,"type":"...","message":"..."}}. The device writes into body itself, so
// the order of the appends and the conversions is the order of the JSON text.
std::string errorBody(HttpRequestError kind, const std::string& message) {
    const kx::EnumHelperInterface helper(kind);
    std::string body = "{\"error\":{\"code\":" + std::to_string(static_cast<unsigned>(kind)) + ",\"type\":\"";
    kx::json::StringDevice device(body);
    kx::json::Utf8StringToJsonStringIoDevice(helper.text.data(), helper.text.data() + helper.text.size(),
                                             device, nullptr);
    body += "\",\"message\":\"";
    std::string error;
    if (!kx::json::Utf8StringToJsonStringIoDevice(message.data(), message.data() + message.size(), device,
                                                  &error)) {
        body += " (message cut: ";
        body += error;
        body += ")";
    }
    body += "\"}}";
    return body;
}

// Copies the next piece of the body, starting at pos. With 300000 bytes and max at 262144, the
// call at pos 0 copies 262144 bytes and the one at pos 262144 copies the remaining 37856.
ssize_t readBody(void* cls, uint64_t pos, char* buf, size_t max) {
    const auto* body = static_cast<const std::string*>(cls);
    if (pos >= body->size()) return MHD_CONTENT_READER_END_OF_STREAM;
    // The test above ensures pos is below the size, so the subtraction cannot wrap around.
    const size_t n = std::min<size_t>(max, body->size() - static_cast<size_t>(pos));
    std::memcpy(buf, body->data() + pos, n);
    return static_cast<ssize_t>(n);
}

// Run by the daemon when the last reference to the response goes; it frees the string that
// sendAnswer released.
void freeBody(void* cls) { delete static_cast<std::string*>(cls); }

bool acceptsGzip(const HttpRequest& request) {
    const std::string* accept = request.getRequestHeader("accept-encoding");
    return accept != nullptr && accept->find("gzip") != std::string::npos;
}

// Sends what the route left in the request; returns the status sent and the body size.
enum MHD_Result sendAnswer(MHD_Connection* connection, HttpRequest& request, RequestHandlerInterface* handler,
                           bool routed, uint16_t& statusOut, size_t& bytesOut) {
    HttpResponse& response = request.getResponse();
    uint16_t status = static_cast<uint16_t>(response.getStatusCode());
    std::string contentType;
    std::unique_ptr<std::string> body(new std::string());
    bool errorAnswer = false;
    // The order of the cases matters: an unmatched route wins over a reported error, and a
    // reported error wins over whatever status or body the route had set before it.
    if (!routed) {
        status = static_cast<uint16_t>(HttpStatusCode::NotFound);
        *body = handler != nullptr ? handler->getNotFoundPage() : std::string();
        contentType = "text/html; charset=utf-8";
        errorAnswer = true;
    } else if (request.hasReportedError()) {
        status = static_cast<uint16_t>(HttpStatusForError(request.getReportedError()));
        *body = errorBody(request.getReportedError(), request.getErrorMessage());
        contentType = "application/json; charset=utf-8";
        errorAnswer = true;
    } else if (status == 0 || status == 65535) {
        // Reached when the route ran and reported no error but left 0 or 65535 as its status.
        // Neither can be sent, so the client gets a 500 with an error body.
        status = static_cast<uint16_t>(HttpStatusCode::InternalServerError);
        *body = errorBody(HttpRequestError::NotProcessed, "request was not correctly processed");
        contentType = "application/json; charset=utf-8";
        errorAnswer = true;
    } else {
        // Takes the route's body without copying it; the response is left with an empty one.
        body->swap(response.editBody());
        const std::string* type = response.getHeader("content-type");
        if (type != nullptr) contentType = *type;
    }

    // The schema is looked up by the final status and checked here because the body is still plain
    // text; after compression it could not be parsed. A mismatch is only logged, and the answer
    // goes out unchanged.
    const kx::json::JsonSchema* validator = request.getJsonValidator(static_cast<HttpStatusCode>(status));
    if (validator != nullptr && !errorAnswer && contentType.find("application/json") == 0) {
        std::string error;
        if (!validator->validateJsonText(body->data(), body->size(), nullptr, error)) {
            KX_LOG_WARNING(nullptr) << "Answer does not meet its schema for route : "
                                    << kx::kxStringUtils::escapeControlChars(request.getRouteText()) << " : "
                                    << error;
        }
    }

    bool gzipped = false;
    // Error answers are sent plain. A body of exactly the minimum size is already compressed.
    if (response.isCompressionAllowed() && !errorAnswer && acceptsGzip(request) &&
        body->size() >= response.getCompressionMinimum()) {
        std::string packed, error;
        if (kx::compress::deflateBuffer(kx::compress::ZlibFormat::Gzip, 5, body->data(), body->size(), packed,
                                        error, response.getCompressionChunk())) {
            // After the swap packed holds the plain body, which is freed at the end of this block.
            body->swap(packed);
            gzipped = true;
        } else {
            KX_LOG_WARNING(nullptr) << "Answer sent uncompressed : " << error;
        }
    }

    // Taken after compression, so the access log shows the bytes of the body as sent and not its
    // plain size.
    bytesOut = body->size();
    statusOut = status;
    const size_t size = body->size();
    ResponsePtr mhdResponse(
        MHD_create_response_from_callback(size, 256 * 1024, &readBody, body.get(), &freeBody));
    // On failure the daemon has not taken the body, so the unique_ptr still frees it. MHD_NO makes
    // the daemon close the connection.
    if (!mhdResponse) {
        return MHD_NO;
    }
    // From here freeBody owns the string. Without the release it would be deleted twice; released
    // before the check above, it would leak on failure.
    body.release();
    for (const auto& header : response.getHeaders()) {
        // The content type is added below from contentType, which may have been replaced for an
        // error. The length is set by the daemon from size, as the route's own value would be
        // wrong for a compressed body.
        if (header.first == "content-type" || header.first == "content-length") continue;
        MHD_add_response_header(mhdResponse.get(), header.first.c_str(), header.second.c_str());
    }
    if (!contentType.empty()) {
        MHD_add_response_header(mhdResponse.get(), "Content-Type", contentType.c_str());
    }
    if (gzipped) {
        MHD_add_response_header(mhdResponse.get(), "Content-Encoding", "gzip");
        MHD_add_response_header(mhdResponse.get(), "Vary", "Accept-Encoding");
    }
    // Queueing takes its own reference, so the one held by mhdResponse can be dropped on return.
    return MHD_queue_response(connection, status, mhdResponse.get());
}

// The daemon calls this several times per request: first with the headers alone, then for each
// piece of the body, and last with *uploadSize at 0, when the answer is made. The Exchange kept in
// *conCls carries the request from one call to the next.
enum MHD_Result accessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char*, const char* uploadData, size_t* uploadSize, void** conCls) {
    auto* state = static_cast<ServerState*>(cls);
    auto* exchange = static_cast<Exchange*>(*conCls);
    if (exchange == nullptr) {
        exchange = new Exchange();
        *conCls = exchange;
        // Tied to setting *conCls: requestCompleted lowers the counter only when it finds an
        // Exchange there, which keeps the two in balance.
        state->inFlight.fetch_add(1);
        exchange->request.reset(new HttpRequest(kx::HttpBaseRequest::RequestTypeFromString(method),
                                                method != nullptr ? method : "", url != nullptr ? url : "",
                                                *state->cancel));
        HttpRequest& request = *exchange->request;
        request.setStartTimeMs(kx::kxSystemUtils::GetTimeBaseMs());
        request.setRemoteAddress(remoteAddress(connection));
        request.setServerCredential(&state->settings->credential);
        request.setBodyLimits(state->settings->maxBodyBytes, state->settings->maxDecompressedBodyBytes);
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &request);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectQuery, &request);
        // The first call comes once the headers are complete, so the watchdog has nothing left to
        // wait for. No clock value exceeds INT64_MAX, which turns the check off for this request.
        setDeadline(*state, connection, INT64_MAX);
        const uint64_t cap = state->settings->maxBodyBytes;
        // A cap of 0 turns this check off. The length must be positive before the cast, as a
        // negative one would become a huge unsigned number. With a cap of 1000, a declared 1000
        // passes and 1001 is refused.
        if (cap > 0 && request.getContentLength() > 0 &&
            static_cast<uint64_t>(request.getContentLength()) > cap) {
            // Answered before the body is read: the connection is closed after the answer.
            request.setBodyLimitError("Request body of " + std::to_string(request.getContentLength()) +
                                      " bytes is larger than " + std::to_string(cap) + " bytes");
        } else {
            // Returning without a queued response tells the daemon to go on and read the body. The
            // refused case instead falls through to the answer below, as *uploadSize is 0 in this
            // first call.
            return MHD_YES;
        }
    }
    HttpRequest& request = *exchange->request;
    if (*uploadSize > 0) {
        // After one failed append nothing more is stored, because the body would have a gap, but
        // later pieces are still taken so that the final call comes and can answer.
        if (!exchange->bodyFailed && !request.appendBody(uploadData, *uploadSize)) {
            exchange->bodyFailed = true;
        }
        if (request.hasBodyLimitError()) {
            // The rest is read and dropped so that the client gets its answer, up to the cap again.
            exchange->droppedBytes += *uploadSize;
            // With a cap of 10 MiB up to 64 MiB are dropped; with a cap of 200 MiB, up to 200 MiB.
            if (exchange->droppedBytes > std::max<uint64_t>(request.getMaxBodyBytes(), kMaxDroppedBytes)) {
                // Ends the connection without an answer. The daemon still calls requestCompleted,
                // which frees the Exchange.
                return MHD_NO;
            }
        }
        *uploadSize = 0;
        // The zero in *uploadSize reports the whole piece as consumed; otherwise the daemon would
        // present the same bytes again.
        return MHD_YES;
    }

    // A request already known to be too large takes no handler, so it neither occupies one nor
    // makes the pool grow.
    RequestHandlerInterface* handler = request.hasBodyLimitError() ? nullptr : acquireHandler(*state);
    bool routed = true;
    // Tested first because handler is null in this case too, and because an append that fails on
    // the cap also sets bodyFailed; either later branch would give the wrong error.
    if (request.hasBodyLimitError()) {
        request.returnError(HttpRequestError::PayloadTooLarge, request.getBodyLimitError());
    } else if (handler == nullptr) {
        request.returnError(HttpRequestError::Unavailable, "No request handler available");
    } else if (exchange->bodyFailed) {
        request.returnError(HttpRequestError::Internal, "Fail to store request body");
    } else {
        // The context belongs to the handler and is only lent to the request while this thread
        // holds that handler.
        request.setReusableContext(&handler->getReusableContext());
        try {
            // False means that no route matched, and sendAnswer then sends the handler's not-found
            // page.
            routed = handler->dispatch(request);
        } catch (const std::exception& e) {
            // The caller is a C library, so no exception may leave this function. The details go
            // to the log and the client only reads "Internal error".
            KX_LOG_CRITICAL(nullptr) << "Exception while serving " << request.getIdentification() << " : "
                                     << e.what();
            request.returnError(HttpRequestError::Internal, "Internal error");
        } catch (...) {
            KX_LOG_CRITICAL(nullptr) << "Unknown exception while serving " << request.getIdentification();
            request.returnError(HttpRequestError::Internal, "Internal error");
        }
        // The request lives until requestCompleted, longer than the handler is held. Once
        // released, the handler and its context may serve another thread.
        request.setReusableContext(nullptr);
        // A body past its cap is answered 413 whatever the route made of the failed read.
        if (request.hasBodyLimitError() &&
            (!request.hasReportedError() ||
             request.getReportedError() != HttpRequestError::PayloadTooLarge)) {
            request.returnError(HttpRequestError::PayloadTooLarge, request.getBodyLimitError());
        }
    }
    uint16_t status = 0;
    size_t bytes = 0;
    const enum MHD_Result result = sendAnswer(connection, request, handler, routed, status, bytes);
    // Only after sendAnswer, which may still ask the handler for its not-found page.
    if (handler != nullptr) releaseHandler(*state, handler);
    // Covers the time from the first call to the queued answer; sending the body to the client
    // comes later and is not included.
    const int64_t elapsed = kx::kxSystemUtils::GetTimeBaseMs() - request.getStartTimeMs();
    // Method and path come from the client; escaping their control characters keeps a line break
    // in them from splitting the log line.
    KX_LOG_INFO("access") << request.getRemoteAddress() << " \""
                          << kx::kxStringUtils::escapeControlChars(request.getMethodText()) << " "
                          << kx::kxStringUtils::escapeControlChars(request.getPath()) << "\" " << status
                          << " " << bytes << " " << elapsed << "ms";
    return result;
}

// Called by the daemon when a request ends, whether answered or broken off, and the only place
// that frees an Exchange. Without one, accessHandler never ran for the request and the counter
// stays as it is.
void requestCompleted(void* cls, MHD_Connection* connection, void** conCls, enum MHD_RequestTerminationCode) {
    auto* state = static_cast<ServerState*>(cls);
    auto* exchange = static_cast<Exchange*>(*conCls);
    if (exchange != nullptr) {
        delete exchange;
        *conCls = nullptr;
        // Lowered after the delete, so when RunServer reads 0 the requests counted so far have
        // been freed.
        state->inFlight.fetch_sub(1);
    }
    // The next request of a kept-alive connection has the idle time-out as its deadline.
    setDeadline(*state, connection,
                kx::kxSystemUtils::GetTimeBaseMs() + int64_t(state->settings->connectionTimeoutS) * 1000);
}

// Creates the watch when a connection opens and deletes it when the connection closes. A
// kept-alive connection keeps the same watch for all its requests.
void connectionEvent(void* cls, MHD_Connection* connection, void** socketContext,
                     enum MHD_ConnectionNotificationCode code) {
    auto* state = static_cast<ServerState*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* watch = new ConnectionWatch();
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        // With -1 closeLateConnections skips the connection, as there is no socket to shut down.
        watch->fd = info != nullptr ? info->connect_fd : -1;
        watch->remote = remoteAddress(connection);
        // At clock 5000 with a header time-out of 10 s, the deadline is 15000. The cast comes
        // first so that the multiplication is done in 64 bits.
        watch->deadlineMs =
            kx::kxSystemUtils::GetTimeBaseMs() + int64_t(state->settings->headerTimeoutS) * 1000;
        // The fields above needed no lock, as the watch is not visible to the other thread until
        // it is inserted.
        std::lock_guard<std::mutex> lock(state->watchMutex);
        state->watches.insert(watch);
        *socketContext = watch;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* watch = static_cast<ConnectionWatch*>(*socketContext);
        if (watch == nullptr) return;
        // Removed before the daemon closes the socket: the watchdog never touches a reused descriptor.
        std::lock_guard<std::mutex> lock(state->watchMutex);
        // Erasing and deleting under one lock keeps closeLateConnections from meeting a freed
        // watch in the set.
        state->watches.erase(watch);
        delete watch;
        *socketContext = nullptr;
    }
}

// Shuts down the connections whose headers are late; the daemon then closes them.
void closeLateConnections(ServerState& state) {
    const int64_t now = kx::kxSystemUtils::GetTimeBaseMs();
    std::lock_guard<std::mutex> lock(state.watchMutex);
    for (ConnectionWatch* watch : state.watches) {
        // A connection exactly at its deadline is still left open; one millisecond later it is
        // shut down.
        if (watch->closed || watch->fd < 0 || now <= watch->deadlineMs) continue;
        // The watch stays in the set until the daemon reports the close, so without this mark each
        // pass would shut it down and log it again. The socket is shut down and not closed because
        // the daemon owns the descriptor.
        watch->closed = true;
        ::shutdown(watch->fd, SHUT_RDWR);
        KX_LOG_WARNING(nullptr) << "Close connection of " << watch->remote
                                << ": request headers not complete in time";
    }
}

// May only run when no connection thread can hold a handler: after the daemon has stopped, or when
// it never started.
void destroyHandlers(ServerState& state) {
    std::lock_guard<std::mutex> lock(state.poolMutex);
    state.idle.clear();
    // Copies share what the first handler owns: they go first.
    while (state.handlers.size() > 1) state.handlers.pop_back();
    state.handlers.clear();
}

}  // namespace

bool HttpServerFactory::IsLoopbackAddress(const std::string& address) {
    return kx::Url::IsLoopbackAddress(address);
}

// Serves with default settings, which then decide the listen address and the credential. The bool
// has no effect, and errors are only logged.
bool HttpServerFactory::RunServer(uint16_t port, bool, const StartCallback& onStart,
                                  const StopCallback& onStop, const HandlerFactory& factory,
                                  const kx::kxCancelInterfaceReadOnly& cancel) {
    return RunServer(port, HttpServerSettings(), onStart, onStop, factory, cancel, nullptr);
}

// Blocks until cancel is raised, then stops and returns true. False means that serving never
// began; in that case neither onStart nor onStop has been called.
bool HttpServerFactory::RunServer(uint16_t port, const HttpServerSettings& settings,
                                  const StartCallback& onStart, const StopCallback& onStop,
                                  const HandlerFactory& factory, const kx::kxCancelInterfaceReadOnly& cancel,
                                  std::string* errorText) {
    auto fail = [&](const std::string& message) {
        KX_LOG_CRITICAL(nullptr) << message;
        if (errorText != nullptr) *errorText = message;
        return false;
    };
    // Checked before anything is created, so a refused configuration opens no socket.
    if (settings.credential.empty() && !IsLoopbackAddress(settings.listenAddress)) {
        return fail("Fail to start http server: listening on " + settings.listenAddress +
                    " needs a credential (only loopback addresses may be served without one)");
    }
    sockaddr_storage address;
    std::memset(&address, 0, sizeof(address));
    unsigned int flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // inet_pton accepts numeric addresses only and does not resolve host names. IPv4 is tried
    // first, and the result is written straight into address, where v4 and v6 overlap.
    if (inet_pton(AF_INET, settings.listenAddress.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, settings.listenAddress.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        // Must match the family of the address passed to the daemon.
        flags |= MHD_USE_IPv6;
    } else {
        return fail("Fail to start http server: invalid listen address " + settings.listenAddress);
    }

    // Declared before the daemon, so that on any way out the daemon is destroyed first and its
    // callbacks never see a dead state.
    ServerState state;
    state.settings = &settings;
    state.factory = &factory;
    state.cancel = &cancel;
    // The first handler is made before serving: without it there is nothing to serve with.
    RequestHandlerInterface* first = factory(cancel);
    if (first == nullptr) {
        return fail("Fail to start http server: no request handler");
    }
    // Must stay the first entry, as destroyHandlers keeps entry 0 for last.
    state.handlers.emplace_back(first);
    state.idle.push_back(first);

    // The options are variadic, so nothing converts their values: the casts give each one the
    // exact type the library reads. The memory limit is 1 MiB per connection. The address option
    // takes precedence over the port argument, which is why the port was also stored in address.
    DaemonPtr daemon(MHD_start_daemon(
        flags, port, nullptr, nullptr, &accessHandler, &state, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, &state,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(settings.maxConnections),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(1 << 20), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned int>(settings.connectionTimeoutS), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        static_cast<unsigned int>(settings.maxConnectionsPerAddress), MHD_OPTION_NOTIFY_CONNECTION,
        &connectionEvent, &state, MHD_OPTION_END));
    if (!daemon) {
        // Called explicitly because the vector's own destructor does not promise to destroy the
        // first handler last.
        destroyHandlers(state);
        return fail("Fail to start http server on " + settings.listenAddress + ":" + std::to_string(port));
    }
    // With port 0 the system picks a free port; this reads the real one for the log and for
    // onStart.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon.get(), MHD_DAEMON_INFO_BIND_PORT);
    const uint16_t bound = info != nullptr ? info->port : port;
    KX_LOG_INFO(nullptr) << "Http server listening on " << settings.listenAddress << ":"
                         << static_cast<unsigned>(bound);
    // Requests may already be arriving by now. Late connections are not checked until the callback
    // returns.
    if (onStart) onStart(bound);

    // One loop serves two purposes: it notices the cancel within about 20 ms and looks for late
    // headers at the same pace.
    while (!cancel.shouldCancel()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        closeLateConnections(state);
    }
    // Let the requests in progress (the one that asked to stop among them) finish their answers.
    for (int i = 0; i < 250 && state.inFlight.load() > 0; ++i) {
        // At most 250 waits of 20 ms, so about 5 s. A request still running after that no longer
        // delays this loop, but stopping the daemon below waits for its thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Must come before destroyHandlers: it ends the connection threads, which may still be using
    // handlers, and their close notifications free the remaining watches.
    daemon.reset();
    destroyHandlers(state);
    // Runs last, when the port is closed and the handlers are gone.
    if (onStop) onStop();
    return true;
}

}  // namespace tq
