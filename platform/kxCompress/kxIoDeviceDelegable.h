#pragma once
// Filter devices: a device that transforms the bytes it passes to or takes from another device, the
// target, between beginDelegation and endDelegation.
//
//   compressor     data way Write: bytes written to it are compressed and written to the target;
//                  endDelegation flushes the end of the stream.
//   decompressor   data way Read: reading it reads the target and returns the decompressed bytes;
//                  endDelegation checks that the compressed stream is complete. Bytes after the
//                  stream's end are an error (for gzip: after the last complete member).
//                  The brotli decompressor also takes data way Write: compressed bytes written to
//                  it are decompressed and written to the target as they arrive.
//
// Byte counts of the running (or last) delegation: the brotli filters count the compressed bytes
// consumed and the uncompressed bytes produced or taken, the zlib compressors the compressed bytes
// written and the uncompressed bytes taken; the zlib decompressors count the uncompressed bytes
// produced only.
//
// Bound: a decompressor produces at most its maximum of uncompressed bytes in one delegation (the
// length the format declares, or the caller's cap); a stream that would inflate past it fails with
// "Fail to decompress: more than <max> bytes" once max + 1 bytes are decoded, so that at most that
// much is ever held or handed on, whatever the stream's ratio.
//
// The target is borrowed: the caller keeps it alive from beginDelegation to endDelegation (or the
// filter's destruction). Failures are recorded on the filter (getDeviceErrorMsg); a failing target
// shows as "... : " + the target's own message. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/kxIoDevice.h"

namespace kx {

class kxIoDeviceDelegable : public kxIoDevice {
public:
    enum DelegableType : int {
        Raw = 257,     // the bytes unchanged
        Zip = 258,     // one zlib (RFC 1950) stream over deflate
        Lzma = 259,    // one xz stream (LZMA2 filter, CRC64 check); nothing may follow it
        Brotli = 260,  // one brotli (RFC 7932) stream; nothing may follow it
        Gzip = 261,    // gzip (RFC 1952) members over deflate
        Aes = 513,     // cipher stage (kxOpenSSL/kxAesDelegableDevices.h)
    };

    explicit kxIoDeviceDelegable(DataWay way) : kxIoDevice(way) {}
    ~kxIoDeviceDelegable() override = default;

    // Starts filtering to or from target; way must be the filter's own data way (Write for a
    // compressor, Read for a decompressor). False when target is null or in error, the way does not
    // fit, or a delegation is already running. Clears an earlier error of the filter.
    virtual bool beginDelegation(kxIoDevice* target, DataWay way) = 0;
    // Ends the running delegation and releases the target. False when the filter is in error, no
    // delegation runs, or the stream cannot be completed.
    virtual bool endDelegation() = 0;
    virtual bool isDelegating() const = 0;
    // The DelegableType the filter applies.
    virtual int getDelegableType() const = 0;

    // Most uncompressed bytes the next delegations of a decompressor may produce (see Bound above);
    // compressors ignore it.
    void setMaxUncompressedBytes(uint64_t maxBytes) { mMaxUncompressedBytes = maxBytes; }
    uint64_t getMaxUncompressedBytes() const { return mMaxUncompressedBytes; }

    // Compressed bytes consumed (decompressor) or produced (compressor) since beginDelegation.
    uint64_t getCompressedByteCount() const { return mCompressedBytes; }
    // Uncompressed bytes produced (decompressor) or taken (compressor) since beginDelegation.
    uint64_t getUncompressedByteCount() const { return mUncompressedBytes; }

protected:
    uint64_t mCompressedBytes = 0;                // see getCompressedByteCount
    uint64_t mUncompressedBytes = 0;              // see getUncompressedByteCount
    uint64_t mMaxUncompressedBytes = UINT64_MAX;  // see setMaxUncompressedBytes

    // Output room a decompressor may fill now: wanted, cut to one byte past the bound.
    size_t boundedRoom(size_t wanted) const {
        const uint64_t left =
            mUncompressedBytes > mMaxUncompressedBytes ? 0 : mMaxUncompressedBytes - mUncompressedBytes;
        return left >= wanted ? wanted : static_cast<size_t>(left + 1);
    }
    bool pastBound() const { return mUncompressedBytes > mMaxUncompressedBytes; }

    // The checks a filter's beginDelegation starts with, each failing as "Fail to begin <action>: "
    // and its reason: a delegation already running (the earlier error then stays), no target, a way
    // the filter does not take (wayText says what it does, e.g. "a compressor only writes"), a
    // target in error. An earlier error is cleared once the first check passes.
    bool checkBegin(bool running, const kxIoDevice* target, bool wayFits, const char* action,
                    const char* wayText) {
        const std::string prefix = std::string("Fail to begin ") + action + ": ";
        if (running) {
            setDeviceError(prefix + "a delegation is already running");
            return false;
        }
        clearDeviceError();
        if (target == nullptr) {
            setDeviceError(prefix + "no target device");
            return false;
        }
        if (!wayFits) {
            setDeviceError(prefix + wayText);
            return false;
        }
        if (!target->good()) {
            setDeviceError(prefix + "target device is in error : " + target->getDeviceErrorMsg());
            return false;
        }
        return true;
    }
    // The check a filter's reads, writes and endDelegation start with: false, failing as
    // "Fail to <action>: no delegation is running", when none is.
    bool checkRunning(bool running, const char* action) {
        if (running) return true;
        setDeviceError(std::string("Fail to ") + action + ": no delegation is running");
        return false;
    }
    std::string boundError() const {
        return "Fail to decompress: more than " + std::to_string(mMaxUncompressedBytes) + " bytes";
    }
};

}  // namespace kx
