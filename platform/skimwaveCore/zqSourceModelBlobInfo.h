#pragma once
// What the directory learns of one converted source model besides its two files: its id and the
// digests and sizes of its ".brreb" ("high def") and ".zorvoblob" (blob) outputs.
//
// Record of save, through a kx::kxDataStream (its byte order; strings as u32 length + UTF-8 bytes):
//   string id (Base64, character set 3)
//   string hd MD5, string hd SHA-256 (Base64, standard alphabet)
//   u64 hd written bytes, u64 hd raw bytes
//   string blob MD5, string blob SHA-256
//   u64 blob written (compressed) bytes, u64 blob raw bytes
// A list of records is preceded by u32 sStreamVersion and u32 count; version 1 is this record.
// WriteSourceModelList writes such a list as one zlib stream (level 5), the "sourcemodellist" part of
// a conversion-result upload.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kxSystem/kxDataStream.h"

namespace zq {

class SourceModelBlobInfo {
public:
    static const uint32_t sStreamVersion;

    // The stream's state after the last item.
    bool save(kx::kxDataStream& stream) const;

    std::string id;
    std::string hdMd5;
    std::string hdSha256;
    uint64_t hdWrittenBytes = 0;
    uint64_t hdRawBytes = 0;
    std::string blobMd5;
    std::string blobSha256;
    uint64_t blobWrittenBytes = 0;
    uint64_t blobRawBytes = 0;
};

// The count infos given by infoAt(0 .. count - 1), called once per index in that order, compressed
// into target. False with the cause in
// error.
bool WriteSourceModelList(kx::kxIoDevice& target, size_t count,
                          const std::function<const SourceModelBlobInfo&(size_t)>& infoAt,
                          std::string& error);

}  // namespace zq
