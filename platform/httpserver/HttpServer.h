#pragma once
// The HTTP server runner over libmicrohttpd.
//
// One connection thread per client connection, at most maxConnectionsPerAddress of them for one
// client address; a connection whose request headers are not complete in time (headerTimeoutS for
// the first request, connectionTimeoutS for the next ones of a kept-alive connection) is closed,
// however slowly it keeps sending. Each request is served by a request handler taken
// from a pool: the factory is asked for a new one (under a lock) when every handler is busy, so a
// handler serves one request at a time. At stop the copies are destroyed first, the first handler
// (the one the first factory call made) last.
//
// Every request leaves one access log line: client, method, path, status, answer bytes, time (control
// characters of the method and path escaped).
//
// Bodies: an announced length above maxBodyBytes is answered 413 before the body is read; a body
// without length that grows past it is dropped and answered 413; reading more than
// maxDecompressedBodyBytes from the decompressed body fails (HttpRequest).

#include <cstdint>
#include <functional>
#include <string>

#include "base/kxCancelInterface.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/RequestHandler.h"

namespace tq {

struct HttpServerSettings {
    std::string listenAddress = "127.0.0.1";  // IPv4 or IPv6 address to bind
    std::string credential;                   // required by authenticated routes; empty: none
    uint32_t maxConnections = 256;            // simultaneous connections
    uint32_t connectionTimeoutS = 120;        // idle keep-alive connections are closed after this
    uint32_t maxConnectionsPerAddress = 32;   // simultaneous connections of one client address
    uint32_t headerTimeoutS = 10;             // a new connection has this long to send its headers
    uint64_t maxBodyBytes = HttpRequest::kDefaultMaxBodyBytes;  // request body as received (memory and file)
    uint64_t maxDecompressedBodyBytes = HttpRequest::kDefaultMaxDecompressedBodyBytes;  // once decompressed
};

class HttpServerFactory {
public:
    using HandlerFactory = std::function<RequestHandlerInterface*(const kx::kxCancelInterfaceReadOnly&)>;
    using StartCallback = std::function<void(uint16_t boundPort)>;
    using StopCallback = std::function<void()>;

    // Serves on port (0: any free port, see onStart) until cancel asks to stop. False when the
    // server cannot start (address refused, port taken, no first handler) or stops on a failure.
    static bool RunServer(uint16_t port, bool flag, const StartCallback& onStart, const StopCallback& onStop,
                          const HandlerFactory& factory, const kx::kxCancelInterfaceReadOnly& cancel);
    static bool RunServer(uint16_t port, const HttpServerSettings& settings, const StartCallback& onStart,
                          const StopCallback& onStop, const HandlerFactory& factory,
                          const kx::kxCancelInterfaceReadOnly& cancel, std::string* errorText = nullptr);

    // True for 127.0.0.0/8 and ::1.
    static bool IsLoopbackAddress(const std::string& address);
};

}  // namespace tq
