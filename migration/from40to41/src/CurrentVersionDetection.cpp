/*
 * Finds out which versions a build currently holds, from its database first and then from the
 * leading bytes of files in its build folder. The folder scan sorts what it reads into four lists
 * by file name, and detection goes on only when each list has an entry. The lists are then merged
 * one after another into the descriptor that already holds the database's version. Geometry packs
 * and the metadata pack start with plain integers, while the other two kinds are read through a
 * brotli device.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "migration/from40to41/MetadataDocPack.h"
#include "migration/from40to41/MigrationFerrygate.h"
#include "migration/shared/VersionDetection.h"

namespace tq::migration::ferrygate {

using shared::appendVersion;
using shared::endsWith;
using shared::readU32;
using shared::versionNumber;

namespace {

// "high", "high_*" and "low_*" with the extension "bin".
bool isGeometryPack(const std::string& path) {
    std::string folder, name;
    kx::kxDirUtils::SplitFolderFilename(path, folder, name);
    // The suffix test must come first: it guarantees at least four characters, so the subtraction
    // cannot wrap around. "high_1.bin" is passed on as "high_1".
    return endsWith(name, ".bin") && shared::isGeometryPackName(name.substr(0, name.size() - 4));
}

// The version of a brotli file's first u32 into list, when it can be had whole.
void appendCompressedVersion(const std::string& path, VersionMultiContainer& list, const char* name) {
    uint32_t version = 0;
    if (shared::readFirstU32(path, kx::kxIoDeviceDelegable::Brotli, version))
        appendVersion(list, name, version);
}

}  // namespace

bool MigrationFerrygate::detectCurrentVersions(int step, MigrationContext& context,
                                               VersionDescriptor& detected) {
    // Cleared before the first check, so a call refused for its step or parameters leaves no
    // earlier result behind. Later failures can leave a partly filled descriptor, so only a true
    // result makes it usable.
    detected.clear();
    if (step != 1 || context.parameters == nullptr) return false;
    shared::startDetectedVersions(detected);
    if (!readProjectDbVersion(context, context.parameters->connectionParameters, detected)) return false;

    VersionMultiContainer metadataList, visibilityList, packList, sourceModelList;
    if (!readBuildFolderVersions(context.parameters->buildFolder, metadataList, visibilityList, packList,
                                 sourceModelList)) {
        return false;
    }
    // A successful scan may still have found nothing of one kind; a folder without
    // "visiblers.bin.br", for instance, ends detection here.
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
            // A pack that cannot be opened is passed over, whereas an unreadable metadata pack
            // ends the whole scan.
            if (!file.isOpen()) continue;
            uint32_t version = 0;
            readU32(file, version);
            // Added without testing the read, so an opened pack always counts as found; the brotli
            // files are listed only after a complete read.
            appendVersion(packList, kFilePackVersion, version);
        } else if (endsWith(path, "metadata.docs")) {
            if (!readMetadataDocPackHeader(path, metadataList)) return false;
        } else if (endsWith(path, "visiblers.bin.br")) {
            appendCompressedVersion(path, visibilityList, kVisiblersFileVersion);
        } else if (endsWith(path, "directorybuilddata.bin.br")) {
            appendCompressedVersion(path, sourceModelList, kSourceModelAndDocIdFileVersion);
        }
    }
    return true;
}

bool MigrationFerrygate::readProjectDbVersion(const MigrationContext& context,
                                              const kx::pg::kxPostgreConnectionParameters& parameters,
                                              VersionDescriptor& out) {
    return shared::readProjectDbVersion(context, parameters, out);
}

bool MigrationFerrygate::readMetadataDocPackHeader(const std::string& path,
                                                   VersionMultiContainer& metadataList) {
    // A plain file stream is enough, since the 12 header bytes stand uncompressed ahead of the
    // brotli stream.
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) return false;
    uint32_t format = 0, major = 0, minor = 0;
    readU32(file, format);
    appendVersion(metadataList, kMetadataDocPackFileVersion, format);
    // The format is already in the list at this point, so a caller sees it even when false is
    // returned.
    if (format != kMetadataDocPackFormatVersion) return false;
    // Missing bytes count as 0; numbers beyond int fail the header.
    readU32(file, major);
    readU32(file, minor);
    int number = 0;
    // Only the range checks matter here: number is overwritten by the second call, and the
    // unconverted values are what gets listed.
    if (!versionNumber(major, number) || !versionNumber(minor, number)) return false;
    appendVersion(metadataList, kProjectDbVersion, major, minor);
    return true;
}

}  // namespace tq::migration::ferrygate
