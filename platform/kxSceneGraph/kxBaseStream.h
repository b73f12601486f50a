#pragma once

// Object stream over an I/O device. Scalars are little-endian on the stream side.
//
// Stream form of one top-level object (SaveObject / LoadObject):
//   type name   i32 LE length + that many bytes (the name of the object's kxRtti record)
//   record      what the object's Save writes; it starts with the base record of kxRttiInterface
//               (u32 LE identifier) and, for a kxObject, its name (i32 LE length + bytes)
//
// A stream is used by one thread. Errors are sticky: after the first failure every read and
// write fails and errorText() tells what went wrong ("Fail to ..." messages).
//
// In size-counting mode writes reach no device: they are checked and added to the byte count
// only, so that saving a record there gives its size without writing it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"

namespace kx {

class kxRttiInterface;

class kxBaseStream {
public:
    // The device is borrowed and must outlive the stream.
    explicit kxBaseStream(kxIoDevice& device);
    kxBaseStream(const kxBaseStream&) = delete;
    kxBaseStream& operator=(const kxBaseStream&) = delete;
    ~kxBaseStream();

    // Reads `count` items of `itemSize` bytes (1, 2, 4 or 8) into `data`, converting each item from
    // little-endian. Fails (and sets the error) on a bad size or count or a short read.
    bool readle(int itemSize, int count, void* data);
    // Writes `count` items of `itemSize` bytes from `data`, each turned little-endian (single bytes
    // as they are). Adds the bytes to the byte count; in size-counting mode does nothing else.
    bool writele(int itemSize, int count, const void* data);

    // Off unless set; may be switched at any point.
    void setSizeCounting(bool counting) { mSizeCounting = counting; }
    bool isSizeCounting() const { return mSizeCounting; }
    // Bytes written, or counted in size-counting mode, since the stream was made.
    uint64_t getByteCount() const { return mByteCount; }

    // i32 LE length then the bytes; a length beyond what the stream can deliver fails.
    bool readString(std::string& text);
    bool writeString(const std::string& text);

    // Bytes the device can still deliver, or -1 when it cannot tell (not random access).
    int64_t remainingBytes() const;
    // True when `count` items of `itemSize` bytes may still be read: count and size are
    // non-negative, the product fits, and a device that knows its size holds that many bytes.
    // Sets the error when false.
    bool canRead(int64_t itemSize, int64_t count);

    // Writes the type name and the object's record.
    bool SaveObject(const kxRttiInterface& object);
    // Reads one object written by SaveObject through the factory registered for its type name.
    // Returns a new object (no reference held; the caller takes it) or null on failure.
    kxRttiInterface* LoadObject();

    // Link table: identifiers read from base records, mapped to the objects loaded with them.
    void registerLoadedObject(unsigned int streamID, kxRttiInterface* object);
    // Null when no object was loaded under `streamID`.
    kxRttiInterface* GetLinkedObject(unsigned int streamID) const;
    // Runs PostLink on every object loaded so far, in load order.
    bool linkLoadedObjects();

    bool good() const { return !mInError; }
    const std::string& errorText() const { return mError; }
    // Keeps the first message; later failures do not overwrite it.
    void setError(const std::string& message);
    // Marks the stream failed without a message of its own ("Fail to read or write the stream").
    void setStreamError() { setError("Fail to read or write the stream"); }

    // Format version of the data being read, or of the data being written (records of other
    // libraries choose their layout by it). 0x6001D unless set.
    uint32_t getVersion() const { return mVersion; }
    void setVersion(uint32_t version) { mVersion = version; }

    kxIoDevice& device() { return mDevice; }

    // Set: spatials write an empty metadata list (kxSpatial::Save). Off unless set.
    void setMetadataSkipped(bool skipped) { mMetadataSkipped = skipped; }
    bool isMetadataSkipped() const { return mMetadataSkipped; }

private:
    kxIoDevice& mDevice;                              // borrowed source or destination
    std::map<unsigned int, kxRttiInterface*> mLinks;  // stream identifier -> loaded object
    std::vector<kxRttiInterface*> mLoadOrder;         // loaded objects, for linkLoadedObjects
    std::string mError;                               // first error, empty while good
    bool mInError = false;                            // sticky failure state
    uint32_t mVersion = 0x6001D;                      // format version of the records
    uint64_t mByteCount = 0;                          // bytes written or counted
    bool mSizeCounting = false;                       // writes only add to mByteCount
    bool mMetadataSkipped = false;                    // spatials save no metadata
};

}  // namespace kx
