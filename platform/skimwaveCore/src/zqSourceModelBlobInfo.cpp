#include "skimwaveCore/zqSourceModelBlobInfo.h"

namespace zq {

const uint32_t SourceModelBlobInfo::sStreamVersion = 1;

bool SourceModelBlobInfo::save(kx::kxDataStream& stream) const {
    stream << id << hdMd5 << hdSha256 << hdWrittenBytes << hdRawBytes << blobMd5 << blobSha256
           << blobWrittenBytes << blobRawBytes;
    return stream.good();
}

}  // namespace zq
