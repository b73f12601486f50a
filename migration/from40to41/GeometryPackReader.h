#pragma once
// Reader of a geometry pack (the layout of migrationShared/GeometryPackWriter.h), record by record,
// from the front of any readable device; it never seeks. Digests are read and handed over, not
// checked.
//
// Sizes come from the file: the key and the data are read in bounded steps, so memory grows only
// with bytes that arrive (a size field of 4 GiB in a short file allocates no more than the file
// holds).
//
// Use: open (or openFileUtf8), then readNextHeader followed by at most one readData or copyData,
// until readNextHeader returns false: isFinished tells the end record from an error. A record whose
// data is left unread is skipped by the next readNextHeader. Every logged failure, and the end
// record, reset the reader (an owned file device is released); open it again before further use.
//
// Messages: WARNING "Invalid pack file version", "Fail to read sourcemodeluid size", "Fail to open
// file <path>"; CRITICAL "GeometryPackReader fail to read data", "GeometryPackReader fail to skip
// data". A pack cut inside a key or a record header is not logged: the caller reports it.
//
// No lock: callers that share a reader hold a mutex of their own around each header read and the
// data read that follows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxByteArrayLowFootprint.h"
#include "base/kxIoDevice.h"

namespace tq::migration::ferrygate {

class GeometryPackReader {
public:
    // Largest step of a key or data read: what may be allocated ahead of the bytes that arrive.
    static constexpr size_t kReadStep = size_t(1) << 20;

    GeometryPackReader() = default;
    GeometryPackReader(const GeometryPackReader&) = delete;
    GeometryPackReader& operator=(const GeometryPackReader&) = delete;
    ~GeometryPackReader();

    // Starts reading a pack at the device's position; device is borrowed until close, the end of
    // the pack or a failure. False (logged) when the version is not 4 or the header is short.
    bool open(kx::kxIoDevice* device);
    // The same on a file the reader opens and owns.
    bool openFileUtf8(const std::string& path);

    // True: a record is current, its data pending. False: the end record (isFinished) or an error.
    bool readNextHeader();
    // Consumes the current record's data: into *out (resized to its size) or, out null, skipped.
    // False when no data is pending or the pack ends inside it.
    bool readData(std::vector<char>* out);
    // Consumes the current record's data by copying it to out in pieces of at most chunkSize bytes,
    // through *buffer (resized to the chunk size) or a buffer of its own. out's error state is the
    // caller's to check. A chunk size of 0 fails.
    bool copyData(kx::kxIoDevice* out, std::vector<char>* buffer, uint64_t chunkSize);
    void close() { reset(); }

    const kx::kxByteArrayLowFootprint& getKey() const { return mKey; }
    uint32_t getDataSize() const { return mDataSize; }
    uint32_t getRawSize() const { return mRawSize; }
    const std::vector<char>& getMd5() const { return mMd5; }
    const std::vector<char>& getSha256() const { return mSha256; }
    uint32_t getKeySize() const { return mKeySize; }
    bool isFinished() const { return mFinished; }

private:
    // Everything but the finished flag back to empty; the digest storage is kept.
    void reset();
    // Starts consuming the pending data; false when there is none.
    bool takePendingData();
    // Appends count bytes of the device to out in steps of kReadStep; false when fewer arrive.
    bool readBounded(std::vector<char>& out, uint64_t count);

    uint32_t mDataSize = 0;                        // current record's data size, 0 without one
    uint32_t mRawSize = 0;                         // current record's raw-size field
    kx::kxByteArrayLowFootprint mKey;              // current record's key
    std::vector<char> mMd5;                        // current record's MD5, 16 bytes after a header
    std::vector<char> mSha256;                     // current record's SHA-256, 32 bytes after a header
    std::vector<char> mKeyScratch;                 // key bytes while they arrive
    bool mDataPending = false;                     // header read, its data not consumed yet
    bool mFinished = false;                        // the end record was read
    uint32_t mKeySize = 0;                         // from the pack header
    std::unique_ptr<kx::kxIoDevice> mOwnedDevice;  // made by openFileUtf8
    kx::kxIoDevice* mDevice = nullptr;             // the device read (owned or borrowed)
};

}  // namespace tq::migration::ferrygate
