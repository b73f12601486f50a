#pragma once
// The HTTP server runner over libmicrohttpd.
//
// One connection thread per client connection. Each request is served by a request handler taken
// from a pool: the factory is asked for a new one (under a lock) when every handler is busy, so a
// handler serves one request at a time. At stop the copies are destroyed first, the first handler
// (the one the first factory call made) last.
//
// Every request leaves one access log line: client, method, path, status, answer bytes, time.

#include <cstdint>
#include <functional>
#include <string>

#include "base/kxCancelInterface.h"
#include "httpserver/RequestHandler.h"

namespace tq {

struct HttpServerSettings {
    std::string listenAddress = "127.0.0.1";  // IPv4 or IPv6 address to bind
    std::string credential;                   // required by authenticated routes; empty: none
    uint32_t maxConnections = 256;            // simultaneous connections
    uint32_t connectionTimeoutS = 120;        // idle keep-alive connections are closed after this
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
