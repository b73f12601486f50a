/*
 * Gathers version numbers from the project database and from compressed files into a
 * VersionDescriptor. startDetectedVersions clears the descriptor, so it has to run before the
 * functions that add to it. The database version comes from one query; file versions are read as
 * little-endian words, range-checked and listed as candidates, from which mergeDetectedVersions
 * fills the descriptor.
 */
#include "migration/shared/VersionDetection.h"

#include <climits>
#include <memory>
#include <vector>

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace tq::migration::shared {

namespace {

constexpr const char* kBuildVersionQuery =
    "SELECT 1, jsondata->>'buildversion' FROM \"Skimwave\".\"BuildProperties\" UNION SELECT 2, description "
    "FROM pg_database LEFT JOIN pg_shdescription ON(pg_database.oid=pg_shdescription.objoid) WHERE "
    "pg_database.datname=current_database()";
// Four bytes are wanted: the decoder never has to produce much more than one buffer of them.
constexpr size_t kVersionDecompressorBuffer = 3145728;

}  // namespace

void startDetectedVersions(VersionDescriptor& detected) {
    detected.clear();
    for (const char* name : {kProjectDbVersion, kMetadataDocPackFileVersion, kSourceModelAndDocIdFileVersion,
                             kFilePackVersion, kVisiblersFileVersion}) {
        detected.addOrReplaceVersion(Version(name, 0, 0));
    }
}

bool readProjectDbVersion(const MigrationContext& context,
                          const kx::pg::kxPostgreConnectionParameters& parameters, VersionDescriptor& out) {
    if (context.connectionPool == nullptr) return false;
    Version version;
    {
        kx::pg::kxPostgreConnectionLocker locker(*context.connectionPool, parameters, 1);
        if (!locker.isValid()) return false;
        std::vector<kx::pg::kxPgConnection::Row> rows;
        if (!locker->query(kBuildVersionQuery, rows)) return false;
        for (const kx::pg::kxPgConnection::Row& row : rows) {
            // UNION promises no row order, so the first column tells the build version (1) from
            // the database description (2).
            if (row.size() < 2 || !row[0] || *row[0] != "1") continue;
            version = Version(kProjectDbVersion, row[1] ? *row[1] : std::string());
        }
    }
    if (!version.isVersionValid()) return false;
    out.addOrReplaceVersion(version);
    return true;
}

// Bytes that did not arrive count as zero, so only the returned count tells a short read from a
// small number. The bytes 04 01 00 00 give 260.
size_t readU32(kx::kxIoDevice& device, uint32_t& value) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t got = device.readBytes(reinterpret_cast<char*>(bytes), 4);
    value = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
            (uint32_t(bytes[3]) << 24);
    return got;
}

// Leaves number untouched when stored does not fit an int, as with 0x80000000.
bool versionNumber(uint32_t stored, int& number) {
    if (stored > static_cast<uint32_t>(INT32_MAX)) return false;
    number = static_cast<int>(stored);
    return true;
}

void appendVersion(VersionMultiContainer& list, const char* name, uint32_t major, uint32_t minor) {
    int ma = 0, mi = 0;
    if (versionNumber(major, ma) && versionNumber(minor, mi)) list.addVersion(Version(name, ma, mi));
}

bool readFirstU32(const std::string& path, int deviceType, uint32_t& value) {
    // Declared before the decompressor that reads through it, so it is destroyed after it.
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) return false;
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(
        deviceType, kVersionDecompressorBuffer, kVersionDecompressorBuffer);
    if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) return false;
    return readU32(*decompressor, value) == 4;
}

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test comes first because the subtraction would wrap for a text shorter than tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isGeometryPackName(const std::string& base) {
    return base == "high" || base.rfind("high_", 0) == 0 || base.rfind("low_", 0) == 0;
}

// A version equal to a target but absent from accepted is passed over in the loop; others go to
// out.
void mergeDetectedVersions(const VersionDescriptor& targets, const VersionMultiContainer& accepted,
                           const VersionMultiContainer& found, VersionDescriptor& out) {
    if (found.empty()) return;
    for (const Version& version : found) {
        if (accepted.containsExactlySameVersion(version)) {
            out.addOrReplaceVersion(version);
        } else if (!targets.containsExactlySameVersion(version)) {
            out.addOrReplaceVersion(version);
        }
    }
    // Stored last and unconditionally, so the first found version gets in even if the loop passed
    // it over. The early return for an empty list keeps begin() valid.
    out.addOrReplaceVersion(*found.begin());
}

}  // namespace tq::migration::shared
