#pragma once
// Settings of the requests of a connection. The fields are 32-bit integers in this order; callers
// address them by position as well as by name, so the order is part of the interface.

#include <cstdint>

namespace kx {
namespace http {

struct HttpConnectionParameters {
    // 1. Seconds allowed to open the connection (name resolution, TCP and TLS handshakes).
    int32_t connectTimeoutSec = 30;
    // 2. Idle seconds before TCP keep-alive probes start on an open connection.
    int32_t tcpKeepAliveIdleSec = 60;
    // 3. Seconds between TCP keep-alive probes.
    int32_t tcpKeepAliveIntervalSec = 30;
    // 4. With 5: a request fails when fewer than this many bytes per second move, in either direction,
    //    during requestTimeoutSec seconds in a row.
    int32_t lowSpeedLimitBytesPerSec = 1;
    // 5. Request time-out in seconds: how long a request may stall (see 4); 0 for no limit. A large
    //    transfer that keeps moving is never cut.
    int32_t requestTimeoutSec = 300;
    // 6. Seconds a host name resolution is reused.
    int32_t dnsCacheTimeoutSec = 60;
    // 7. Bytes libcurl receives at most per read (1 KiB to 10 MiB), and so at most per write into
    //    the answer's destination; 0 for libcurl's 16 KiB.
    int32_t receiveBufferBytes = 0;

    bool operator==(const HttpConnectionParameters& other) const {
        return connectTimeoutSec == other.connectTimeoutSec &&
               tcpKeepAliveIdleSec == other.tcpKeepAliveIdleSec &&
               tcpKeepAliveIntervalSec == other.tcpKeepAliveIntervalSec &&
               lowSpeedLimitBytesPerSec == other.lowSpeedLimitBytesPerSec &&
               requestTimeoutSec == other.requestTimeoutSec &&
               dnsCacheTimeoutSec == other.dnsCacheTimeoutSec &&
               receiveBufferBytes == other.receiveBufferBytes;
    }
};

}  // namespace http
}  // namespace kx
