#include "skimwaveCore/zqSourceModelBlobInfo.h"

#include <memory>

#include "kxCompress/kxIoDeviceCompressFactory.h"

namespace zq {

const uint32_t SourceModelBlobInfo::sStreamVersion = 1;

namespace {

// The compressor's output block: a list of one result's models is a few hundred bytes, and a
// block is zero-filled when the compressor is made, so it grows with the count (the bytes written
// do not depend on it).
size_t listBufferBytes(size_t count) {
    constexpr size_t kLargest = 3145728;
    constexpr size_t kPerRecord = 256;
    return count >= (kLargest - 4096) / kPerRecord ? kLargest : 4096 + count * kPerRecord;
}

}  // namespace

bool SourceModelBlobInfo::save(kx::kxDataStream& stream) const {
    stream << id << hdMd5 << hdSha256 << hdWrittenBytes << hdRawBytes << blobMd5 << blobSha256
           << blobWrittenBytes << blobRawBytes;
    return stream.good();
}

bool WriteSourceModelList(kx::kxIoDevice& target, size_t count,
                          const std::function<const SourceModelBlobInfo&(size_t)>& infoAt,
                          std::string& error) {
    std::unique_ptr<kx::kxIoDeviceDelegable> compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(
        kx::kxIoDeviceDelegable::Zip, 5, listBufferBytes(count));
    if (!compressor || !compressor->beginDelegation(&target, kx::kxIoDevice::Write)) {
        error = compressor ? compressor->getDeviceErrorMsg() : std::string("no zip compressor");
        return false;
    }
    kx::kxDataStream stream(*compressor, kx::kxDataStream::LittleEndian);
    stream << SourceModelBlobInfo::sStreamVersion << static_cast<uint32_t>(count);
    for (size_t i = 0; i < count && stream.good(); ++i) {
        infoAt(i).save(stream);
    }
    if (!stream.good() || !compressor->endDelegation()) {
        error = stream.good() ? compressor->getDeviceErrorMsg() : stream.getErrorMsg();
        return false;
    }
    return true;
}

}  // namespace zq
