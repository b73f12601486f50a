#pragma once
// Folder layout of a local geometry pool (a generator cache or a conversion cache): the data of a
// source model lives in the sub-folder named by the last byte of its key in lower-case hexadecimal
// (key 0x0A 0xFF: "ff", file "ff/0aff.brreb"), one of the 256 sub-folders "00" to "ff".

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq {

class zqGeometryPoolManager {
public:
    // The sub-folder of a key; "00" for an empty key.
    static std::string GetSourceModelSubfolder(const uint8_t* key, size_t size);

    // Makes sure folder holds the 256 data sub-folders, creating the missing ones when create is
    // true. existing receives how many exist afterwards. True when all 256 exist.
    static bool EnsureDataSubFolderExists(const std::string& folder, uint32_t& existing, bool create);
};

}  // namespace zq
