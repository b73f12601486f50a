#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "from40to41/MetadataDocPack.h"
#include "from40to41/MigrationFerrygate.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "migrationShared/VersionMerge.h"

namespace tq::migration::ferrygate {
namespace {

constexpr const char* kBuildVersionQuery =
    "SELECT 1, jsondata->>'buildversion' FROM \"Skimwave\".\"BuildProperties\" UNION SELECT 2, description "
    "FROM pg_database LEFT JOIN pg_shdescription ON(pg_database.oid=pg_shdescription.objoid) WHERE "
    "pg_database.datname=current_database()";
constexpr size_t kVersionDecompressorBuffer = 3145728;

uint32_t decodeU32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A u32 field; missing bytes count as 0.
uint32_t readU32(kx::kxIoDevice& device) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    device.readBytes(reinterpret_cast<char*>(bytes), 4);
    return decodeU32(bytes);
}

// A stored number as a version number; numbers beyond int make no version (a damaged file).
bool versionNumber(uint32_t stored, int& number) {
    if (stored > static_cast<uint32_t>(INT32_MAX)) return false;
    number = static_cast<int>(stored);
    return true;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "high", "high_*" and "low_*" with the extension "bin".
bool isGeometryPack(const std::string& path) {
    std::string folder, name;
    kx::kxDirUtils::SplitFolderFilename(path, folder, name);
    if (!endsWith(name, ".bin")) return false;
    const std::string base = name.substr(0, name.size() - 4);
    return base == "high" || base.rfind("high_", 0) == 0 || base.rfind("low_", 0) == 0;
}

// The first u32 of a brotli file's content; false when it cannot be had whole.
bool readCompressedVersion(const std::string& path, uint32_t& version) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) return false;
    // Four bytes are wanted: the decoder never produces much more than one buffer of them.
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(
        kx::kxIoDeviceDelegable::Brotli, kVersionDecompressorBuffer, kVersionDecompressorBuffer);
    if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) return false;
    unsigned char bytes[4];
    const bool whole = decompressor->readBytes(reinterpret_cast<char*>(bytes), 4) == 4;
    if (whole) version = decodeU32(bytes);
    return whole;
}

}  // namespace

bool MigrationFerrygate::detectCurrentVersions(int step, MigrationContext& context,
                                               VersionDescriptor& detected) {
    detected.clear();
    if (step != 1 || context.parameters == nullptr) return false;
    for (const char* name : {kProjectDbVersion, kMetadataDocPackFileVersion, kSourceModelAndDocIdFileVersion,
                             kFilePackVersion, kVisiblersFileVersion}) {
        detected.addOrReplaceVersion(Version(name, 0, 0));
    }
    if (!readProjectDbVersion(context, context.parameters->connectionParameters, detected)) return false;

    VersionMultiContainer metadataList, visibilityList, packList, sourceModelList;
    if (!readBuildFolderVersions(context.parameters->buildFolder, metadataList, visibilityList, packList,
                                 sourceModelList)) {
        return false;
    }
    if (metadataList.empty() || visibilityList.empty() || packList.empty() || sourceModelList.empty())
        return false;
    for (const VersionMultiContainer* list : {&visibilityList, &packList, &metadataList, &sourceModelList}) {
        shared::mergeDetectedVersions(mTargetVersions, mSourceVersions, *list, detected);
    }
    return true;
}

bool MigrationFerrygate::readBuildFolderVersions(const std::string& folder,
                                                 VersionMultiContainer& metadataList,
                                                 VersionMultiContainer& visibilityList,
                                                 VersionMultiContainer& packList,
                                                 VersionMultiContainer& sourceModelList) {
    std::vector<std::string> files;
    if (!kx::kxDirUtils::GlobFileAndFolderUtf8(folder, &files, nullptr, {}, kx::kxDirUtils::GlobFolderOnly)) {
        return false;
    }
    for (const std::string& path : files) {
        if (kx::kxDirUtils::ExtractFileExtension(path, false, 1) == "bin") {
            if (!isGeometryPack(path)) continue;
            kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
            if (!file.isOpen()) continue;
            int number = 0;
            if (versionNumber(readU32(file), number))
                packList.addVersion(Version(kFilePackVersion, number, 0));
        } else if (endsWith(path, "metadata.docs")) {
            if (!readMetadataDocPackHeader(path, metadataList)) return false;
        } else if (endsWith(path, "visiblers.bin.br")) {
            uint32_t version = 0;
            int number = 0;
            if (readCompressedVersion(path, version) && versionNumber(version, number)) {
                visibilityList.addVersion(Version(kVisiblersFileVersion, number, 0));
            }
        } else if (endsWith(path, "directorybuilddata.bin.br")) {
            uint32_t version = 0;
            int number = 0;
            if (readCompressedVersion(path, version) && versionNumber(version, number)) {
                sourceModelList.addVersion(Version(kSourceModelAndDocIdFileVersion, number, 0));
            }
        }
    }
    return true;
}

bool MigrationFerrygate::readProjectDbVersion(const MigrationContext& context,
                                              const kx::pg::kxPostgreConnectionParameters& parameters,
                                              VersionDescriptor& out) {
    if (context.connectionPool == nullptr) return false;
    Version version;
    {
        kx::pg::kxPostgreConnectionLocker locker(*context.connectionPool, parameters, 1);
        if (!locker.isValid()) return false;
        std::vector<kx::pg::kxPgConnection::Row> rows;
        if (!locker->query(kBuildVersionQuery, rows)) return false;
        for (const kx::pg::kxPgConnection::Row& row : rows) {
            if (row.size() < 2 || !row[0] || *row[0] != "1") continue;
            version = Version(kProjectDbVersion, row[1] ? *row[1] : std::string());
        }
    }
    if (!version.isVersionValid()) return false;
    out.addOrReplaceVersion(version);
    return true;
}

bool MigrationFerrygate::readMetadataDocPackHeader(const std::string& path,
                                                   VersionMultiContainer& metadataList) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) return false;
    int format = 0;
    if (!versionNumber(readU32(file), format)) return false;
    metadataList.addVersion(Version(kMetadataDocPackFileVersion, format, 0));
    if (format != static_cast<int>(kMetadataDocPackFormatVersion)) return false;
    int major = 0, minor = 0;
    const bool inRange = versionNumber(readU32(file), major);
    if (!versionNumber(readU32(file), minor) || !inRange) return false;
    metadataList.addVersion(Version(kProjectDbVersion, major, minor));
    return true;
}

}  // namespace tq::migration::ferrygate
