#include "skimwaveCore/zqGeometryPoolManager.h"

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"

namespace zq {

namespace {
std::string hexByte(uint8_t value) { return kx::hex::encode(&value, 1); }
}  // namespace

std::string zqGeometryPoolManager::GetSourceModelSubfolder(const uint8_t* key, size_t size) {
    return size == 0 || key == nullptr ? std::string("00") : hexByte(key[size - 1]);
}

bool zqGeometryPoolManager::EnsureDataSubFolderExists(const std::string& folder, uint32_t& existing,
                                                      bool create) {
    existing = 0;
    for (unsigned i = 0; i < 256; ++i) {
        const std::string sub = kx::kxDirUtils::JoinPath(folder, hexByte(static_cast<uint8_t>(i)));
        if (kx::kxDirUtils::DirExistsUtf8(sub) || (create && kx::kxDirUtils::MkpathUtf8(sub))) {
            ++existing;
        }
    }
    return existing == 256;
}

}  // namespace zq
