#pragma once
// Reader of the simplification steps of a ".weights" file (layout in
// skimwaveCore/zqSimplificationWeights.h), or of the same bytes through a borrowed device. It reads
// the header, then hands out the records in chunks from the last record of the file towards the
// first (the last record is the first step to apply).
//
// A file-backed list keeps no file open: every operation that reads opens the file, seeks, reads
// and closes it. A device-backed list (chunk size 0) serves to read the header only. One thread at a
// time. Failures log a "SimplificationWeightList : ..." line at CRITICAL and answer false.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "skimwaveCore/zqSimplificationWeights.h"

class SimplificationWeightList {
public:
    SimplificationWeightList(const std::string& path, uint32_t chunkSize, const std::string& label);
    // device is borrowed and must outlive the list.
    SimplificationWeightList(kx::kxIoDeviceRandomAccess& device, const std::string& label);

    // Reads the header (resetting the reading state) and, when asked, the first chunk.
    bool open(bool readFirstChunk);
    // Reads the next chunk from device; never changes the remaining count.
    bool readWeights(kx::kxIoDeviceRandomAccess& device);
    // The next record, kept; false without a message once every record is taken.
    bool getWeight(zq::SimplificationWeight& weight);
    // The next record, taken.
    bool popWeight(zq::SimplificationWeight& weight);
    bool hasRemainingWeights() const { return mRemainingWeightCount != 0; }
    void rewind();

    uint32_t getTriangleCount() const { return mTriangleCount; }
    uint32_t getCurrentTriangleCount() const { return mCurrentTriangleCount; }
    uint32_t getWeightCount() const { return mWeightCount; }
    uint32_t getChunkReadCount() const { return mChunkReadCount; }

private:
    // Reads a chunk through the borrowed device or a stream opened for the call.
    bool readNextChunk();

    uint32_t mTriangleCount = 0;                    // from the header
    uint32_t mWeightCount = 0;                      // N, from the header
    uint32_t mRemainingWeightCount = 0;             // records not yet popped
    uint32_t mCurrentTriangleCount = 0;             // triangleCount less every popped reduction
    uint64_t mRecordOffset = 0;                     // position of record 0
    uint32_t mChunkReadCount = 0;                   // chunks read successfully
    uint32_t mChunkSize = 0;                        // most records held at once
    std::string mLabel;                             // hexadecimal source-model key, for messages
    std::string mPath;                              // empty for a device-backed list
    kx::kxIoDeviceRandomAccess* mDevice = nullptr;  // borrowed, or null
    std::vector<zq::SimplificationWeight> mBuffer;  // records [remaining - size, remaining) in file order
};
