// Drives zq::PsConverterBlob::read (and zq::SimplificationWeightsHeader::read on the weights it
// carries): the first input byte picks a random-access device (the record's size known) or a plain
// stream, the rest is the record.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "skimwaveCore/zqPsConverterBlob.h"
#include "skimwaveCore/zqSimplificationWeights.h"

namespace {

// Hands out borrowed bytes strictly forward and takes no writes; the record must outlive it, since
// only the pointer is kept.
class StreamDevice : public kx::kxIoDevice {
public:
    StreamDevice(const char* data, size_t size) : kx::kxIoDevice(Read), mData(data), mSize(size) {}
    size_t readBytes(char* out, size_t size) override {
        // Cuts the request to what is left: with 10 bytes and mPos at 8, asking for 4 gives 2.
        // mPos thus never passes mSize, so the subtraction cannot wrap, and at the end the result
        // is 0.
        const size_t n = size < mSize - mPos ? size : mSize - mPos;
        std::memcpy(out, mData + mPos, n);
        mPos += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPos >= mSize; }

private:
    const char* mData;
    size_t mSize;
    size_t mPos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* record = reinterpret_cast<const char*>(data + 1);
    kx::kxIoDeviceByteContainerReadOnly memory(record, size - 1);
    StreamDevice stream(record, size - 1);
    // The cast gives both branches the common base type, which two sibling classes lack.
    kx::kxIoDevice& device = (data[0] & 1) ? static_cast<kx::kxIoDevice&>(stream) : memory;
    zq::PsConverterBlob blob;
    kx::kxVariant::kxVariantMapImpl statistics;
    std::string error;
    // Bit 1 is independent of bit 0, so a first byte of 3 means stream plus statistics.
    if (blob.read(device, (data[0] & 2) ? &statistics : nullptr, &error)) {
        kx::kxIoDeviceByteContainerReadOnly weights(blob.preSimplificationData);
        zq::SimplificationWeightsHeader header;
        (void)header.read(weights);
    }
    return 0;
}
