/*
 * Finds out which data versions a project's database and build folder hold. Detection reads the
 * project version and the build's compression setting from the database, then scans the headers of
 * the build files and merges what it found into one descriptor. The order matters because the
 * compression type from the database decides how compressed visibility files are opened. A failed
 * query or an unreadable metadata file ends the detection, while a pack or visibility file that
 * does not open is passed over.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "migration/from33to40/CompressionLevel.h"
#include "migration/from33to40/MigrationFerrylock.h"
#include "migration/shared/VersionDetection.h"

namespace tq::migration::ferrylock {

using shared::appendVersion;
using shared::endsWith;
using shared::readU32;

namespace {

// The ->> operator yields text, or SQL NULL when the key is absent, so either cell of the row may
// be empty.
constexpr const char* kCompressionQuery =
    "SELECT jsondata->>'buildversion', jsondata->>'compressionlevel' FROM \"Skimwave\".\"BuildProperties\"";
constexpr size_t kScanBuffer = 3145728;
constexpr size_t kDocumentBuffer = 26214400;

const char* const kSettingsDocumentIds[] = {
    "com.vorlane:indexmapping",    "com.vorlane:effectivities",    "com.vorlane:scripts",
    "com.vorlane:defaultsettings", "com.vorlane:converterscripts", "com.vorlane:projectstatus",
};

bool isSettingsDocument(const std::string& id) {
    for (const char* name : kSettingsDocumentIds) {
        if (id == name) return true;
    }
    return false;
}

}  // namespace

// Answers for step 1 only. The descriptor is cleared before that test, so a refused call leaves it
// empty, whereas a failure further down can leave it partly filled.
bool MigrationFerrylock::detectCurrentVersions(int step, MigrationContext& context,
                                               VersionDescriptor& detected) {
    detected.clear();
    if (step != 1 || context.parameters == nullptr) return false;
    shared::startDetectedVersions(detected);
    if (!detectProjectDbVersion(context, detected)) return false;
    int compressionType = 0;
    if (!detectBuildCompression(context, compressionType)) return false;
    VersionMultiContainer visibilityList, packList, metadataList, directoryDataList;
    if (!scanBuildFolder(context.parameters->buildFolder, compressionType, visibilityList, packList,
                         metadataList, directoryDataList)) {
        return false;
    }
    // Merging waits until the whole scan has succeeded, so a scan that stops half way adds nothing
    // to the descriptor.
    for (const VersionMultiContainer* list :
         {&visibilityList, &packList, &metadataList, &directoryDataList}) {
        mergeDetectedVersions(*list, detected);
    }
    return true;
}

void MigrationFerrylock::mergeDetectedVersions(const VersionMultiContainer& found,
                                               VersionDescriptor& detected) const {
    shared::mergeDetectedVersions(mTargetVersions, mSourceVersions, found, detected);
}

bool MigrationFerrylock::detectProjectDbVersion(const MigrationContext& context,
                                                VersionDescriptor& detected) {
    if (context.parameters == nullptr) return false;
    return shared::readProjectDbVersion(context, context.parameters->connectionParameters, detected);
}

// Build version "10.0" succeeds with type 0 and its level is not looked at. "9.1" needs one of the
// three known levels, so "9.1" with "Lzma" gives the Lzma type and "9.1" with another text fails,
// as does any other build version.
bool MigrationFerrylock::detectBuildCompression(const MigrationContext& context, int& deviceType) {
    deviceType = 0;
    if (context.connectionPool == nullptr || context.parameters == nullptr) return false;
    kx::pg::kxPostgreConnectionLocker locker(*context.connectionPool,
                                             context.parameters->connectionParameters, 1);
    if (!locker.isValid()) return false;
    std::vector<kx::pg::kxPgConnection::Row> rows;
    if (!locker->query(kCompressionQuery, rows) || rows.size() != 1 || rows[0].size() != 2) return false;
    // A NULL cell becomes an empty string, which equals none of the accepted values.
    const std::string buildVersion = rows[0][0] ? *rows[0][0] : std::string();
    const std::string level = rows[0][1] ? *rows[0][1] : std::string();
    if (buildVersion == "10.0") return true;
    if (buildVersion != "9.1") return false;
    if (level == "Raw") {
        deviceType = kx::kxIoDeviceDelegable::Raw;
    } else if (level == "Zip") {
        deviceType = kx::kxIoDeviceDelegable::Zip;
    } else if (level == "Lzma") {
        deviceType = kx::kxIoDeviceDelegable::Lzma;
    } else {
        return false;
    }
    return true;
}

bool MigrationFerrylock::scanBuildFolder(const std::string& folder, int compressionType,
                                         VersionMultiContainer& visibilityList,
                                         VersionMultiContainer& packList, VersionMultiContainer& metadataList,
                                         VersionMultiContainer& directoryDataList) {
    std::vector<std::string> files;
    if (!kx::kxDirUtils::GlobFileAndFolderUtf8(folder, &files, nullptr, {}, kx::kxDirUtils::GlobFolderOnly)) {
        return false;
    }
    for (const std::string& path : files) {
        std::string parent, name;
        kx::kxDirUtils::SplitFolderFilename(path, parent, name);
        // Splits at the last dot: "a.vis.compressed" has the extension "compressed" and
        // "visiblers.bin.br" has "br", so the "vis" and "bin" branches do not catch them and the
        // suffix tests below do.
        const size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
        uint32_t version = 0;
        if (extension == "bin") {
            if (!shared::isGeometryPackName(base)) continue;
            kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
            if (!file.isOpen()) continue;
            readU32(file, version);
            appendVersion(packList, kFilePackVersion, version);
        } else if (extension == "vis") {
            kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
            if (!file.isOpen()) continue;
            readU32(file, version);
            appendVersion(visibilityList, kVisiblersFileVersion, version);
        } else if (endsWith(name, ".vis.compressed")) {
            kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
            if (!file.isOpen()) continue;
            // This is the one branch that depends on the build's compression setting; the .br
            // files below are opened as Brotli whatever the setting is.
            std::unique_ptr<kx::kxIoDeviceDelegable> decompressor =
                kx::kxIoDeviceCompressFactory::CreateDeCompressor(compressionType, kScanBuffer, kScanBuffer);
            if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) continue;
            readU32(*decompressor, version);
            appendVersion(visibilityList, kVisiblersFileVersion, version);
        } else if (endsWith(name, "data.cdb")) {
            if (!readDataCdbHeader(path, metadataList)) return false;
        } else if (endsWith(name, "metadata.docs")) {
            if (!readMetadataDocsHeader(path, metadataList)) return false;
        } else if (endsWith(name, "visiblers.bin.br")) {
            // When the first word cannot be read, the file adds no entry and the scan goes on.
            if (shared::readFirstU32(path, kx::kxIoDeviceDelegable::Brotli, version)) {
                appendVersion(visibilityList, kVisiblersFileVersion, version);
            }
        } else if (endsWith(name, "directorybuilddata.bin.br")) {
            if (shared::readFirstU32(path, kx::kxIoDeviceDelegable::Brotli, version)) {
                appendVersion(directoryDataList, kSourceModelAndDocIdFileVersion, version);
            }
        }
    }
    return true;
}

// The header is three 32-bit words: pack version, then project major and minor. The words 4, 3, 3
// record pack version 4 and project version 3.3.
bool MigrationFerrylock::readMetadataDocsHeader(const std::string& path,
                                                VersionMultiContainer& metadataList) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) return false;
    uint32_t version = 0, major = 0, minor = 0;
    readU32(file, version);
    // Recorded before the check, so a rejected file still leaves its entry in the list; the false
    // result then stops the caller from merging it.
    appendVersion(metadataList, kMetadataDocPackFileVersion, version);
    if (version != 4) return false;
    if (readU32(file, major) != 4 || readU32(file, minor) != 4) return false;
    appendVersion(metadataList, kProjectDbVersion, major, minor);
    return true;
}

// Version 3 states the project version in its header, after one word that is skipped. Version 2
// does not, so its compressed documents are searched for a settings document that names it.
bool MigrationFerrylock::readDataCdbHeader(const std::string& path, VersionMultiContainer& metadataList) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) return false;
    uint32_t version = 0, unused = 0;
    readU32(file, version);
    appendVersion(metadataList, kMetadataDocPackFileVersion, version);
    if (version != 2 && version != 3) return false;
    // Read only to move the file on to the words or the compressed stream behind it.
    readU32(file, unused);
    if (version == 3) {
        uint32_t major = 0, minor = 0;
        if (readU32(file, major) != 4 || readU32(file, minor) != 4) return false;
        appendVersion(metadataList, kProjectDbVersion, major, minor);
        return true;
    }
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(
        kx::kxIoDeviceDelegable::Brotli, kDocumentBuffer, UINT64_MAX);
    if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) return false;
    std::string document;
    // Each document is a 32-bit size followed by that many bytes. The loop ends only by a return:
    // at the end of the stream the size comes up short, so a file without a settings document
    // fails.
    for (;;) {
        uint32_t size = 0;
        if (readU32(*decompressor, size) != 4) return false;
        if (size == 0) {
            KX_LOG_CRITICAL(nullptr) << "Invalid document size";
            return false;
        }
        // Grows with the bytes that arrive: a size the stream does not back allocates nothing ahead.
        document.clear();
        char block[65536];
        // A size of 150000 arrives in steps of 65536, 65536 and 18928 bytes; a short read means
        // the document is cut off.
        for (uint32_t left = size; left > 0;) {
            const size_t step = std::min<size_t>(left, sizeof(block));
            if (decompressor->readBytes(block, step) != step) return false;
            document.append(block, step);
            left -= static_cast<uint32_t>(step);
        }
        kx::kxVariant value;
        std::string error;
        // Text that does not parse, or is not a map, is passed over, but a map without a string
        // "_id" fails the file.
        if (!kx::json::Json2Variant::LoadFromString(document, value, error) || !value.isMap()) continue;
        const kx::kxVariant::kxVariantMapImpl& map = *value.toMap();
        const auto id = map.find("_id");
        if (id == map.end() || !id->second.isString()) return false;
        if (!isSettingsDocument(*id->second.toStringPtr())) continue;
        const auto text = map.find("version");
        if (text == map.end() || !text->second.isString()) return false;
        // The first settings document decides, and later ones are not read. If its version text is
        // missing or not valid the file fails instead of trying the next.
        const Version found(kProjectDbVersion, *text->second.toStringPtr());
        if (!found.isVersionValid()) return false;
        metadataList.addVersion(found);
        return true;
    }
}

}  // namespace tq::migration::ferrylock
