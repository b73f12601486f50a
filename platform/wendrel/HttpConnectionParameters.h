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
    // 8. With 9: a total time that grows with the transfer's size: a request fails once it has run
    //    totalTimeFloorSec seconds plus its size over totalTimeMinBytesPerSec (TotalTimeSec), its size
    //    being the larger of the bytes announced and moved, in the larger direction; 0 for no total
    //    time. A peer that trickles just above the rate of 4 is cut; one that keeps that rate is not.
    int32_t totalTimeFloorSec = 0;
    // 9. See 8 (at least 1 byte a second).
    int32_t totalTimeMinBytesPerSec = 0;

    bool operator==(const HttpConnectionParameters& other) const {
        return connectTimeoutSec == other.connectTimeoutSec &&
               tcpKeepAliveIdleSec == other.tcpKeepAliveIdleSec &&
               tcpKeepAliveIntervalSec == other.tcpKeepAliveIntervalSec &&
               lowSpeedLimitBytesPerSec == other.lowSpeedLimitBytesPerSec &&
               requestTimeoutSec == other.requestTimeoutSec &&
               dnsCacheTimeoutSec == other.dnsCacheTimeoutSec &&
               receiveBufferBytes == other.receiveBufferBytes &&
               totalTimeFloorSec == other.totalTimeFloorSec &&
               totalTimeMinBytesPerSec == other.totalTimeMinBytesPerSec;
    }
};

// The total time of a transfer of bytes under parameters (their 8 and 9) in seconds; 0 for none.
inline double TotalTimeSec(const HttpConnectionParameters& parameters, uint64_t bytes) {
    if (parameters.totalTimeFloorSec <= 0) return 0;
    const double rate = parameters.totalTimeMinBytesPerSec > 0 ? parameters.totalTimeMinBytesPerSec : 1;
    return double(parameters.totalTimeFloorSec) + double(bytes) / rate;
}

}  // namespace http
}  // namespace kx
