#pragma once
// The module of the 3.3-to-4.0 migration plug-in: a 3.3 build folder and its build database 9.1 to
// data version 4.0 and database 10.0.
//
// Files of this module: MigrationFerrylock.cpp (versions, step driver, property readers),
// CurrentVersionDetection.cpp, CompressionLevel.cpp (CompressionLevel.h), VisiblersMigration.cpp
// (VisiblersMigration.h), DatabaseMigration.cpp (step 6, BuildDatabaseRecords.h), MigrationResources.cpp,
// FerrylockVersion.cpp (FerrylockVersion.h), ModuleEntryPoints.cpp.

#include <string>
#include <vector>

#include "base/kxByteArrayLowFootprint.h"
#include "kxSystem/kxVariant.h"
#include "migration/from33to40/CompressionLevel.h"
#include "migration/from33to40/DocumentMigrationState.h"
#include "migrationCore/MigrationModuleInterface.h"
#include "migrationCore/Version.h"

namespace tq::migration::ferrylock {

// Version name of the old streaming-geometry files; accepted, never detected, absent from 4.0.
inline constexpr const char* kZqGeomFileVersion = "ZQ_ZQGEOM_FILE_VERSION";

class MigrationFerrylock : public MigrationModuleInterface {
public:
    MigrationFerrylock();
    ~MigrationFerrylock() override = default;

    const VersionDescriptor& getTargetVersions() const override { return mTargetVersions; }
    const VersionMultiContainer& getSupportedSourceVersions() const override { return mSourceVersions; }
    // Step 1 only: database version and compression, then the headers of the build folder's files.
    bool detectCurrentVersions(int step, MigrationContext& context, VersionDescriptor& detected) override;
    // Step 1 only: runMigrationSteps.
    bool migrate(int step, MigrationContext& context) override;

    // The eight steps in their order; stops at the first failure and undoes nothing.
    bool runMigrationSteps(MigrationContext& context);

    // Version tables; empty descriptor when an addition is refused.
    static VersionDescriptor makeTargetVersions();
    static VersionMultiContainer makeSupportedSourceVersions();

    // Detection parts.
    static bool detectProjectDbVersion(const MigrationContext& context, VersionDescriptor& detected);
    // The compression device type of a 9.1 build, 0 for a 10.0 build.
    static bool detectBuildCompression(const MigrationContext& context, int& deviceType);
    // The four lists of the files of folder; false when a "data.cdb" or "metadata.docs" header fails
    // (or the folder cannot be listed).
    static bool scanBuildFolder(const std::string& folder, int compressionType,
                                VersionMultiContainer& visibilityList, VersionMultiContainer& packList,
                                VersionMultiContainer& metadataList,
                                VersionMultiContainer& directoryDataList);
    static bool readDataCdbHeader(const std::string& path, VersionMultiContainer& metadataList);
    static bool readMetadataDocsHeader(const std::string& path, VersionMultiContainer& metadataList);
    void mergeDetectedVersions(const VersionMultiContainer& found, VersionDescriptor& detected) const;

    // Steps 2 to 6 and 8.
    static bool migrateStaticLowDef(const std::vector<std::string>& files, const MigrationContext& context);
    static bool migrateDynamicLowDef(const std::vector<std::string>& files, const MigrationContext& context);
    bool migrateMetadataDocuments(const std::string& dumpPath, const std::string& packPath,
                                  DocumentMigrationState& state) const;
    static bool migrateEffectivities(DocumentMigrationState& state);
    static bool migrateBuildDatabase(MigrationContext& context,
                                     std::vector<kx::kxByteArrayLowFootprint>& sourceModels,
                                     DocumentMigrationState& state);
    static bool migrateGeometryPacks(const std::string& buildFolder, MigrationContext& context,
                                     CompressionLevel level,
                                     const std::vector<kx::kxByteArrayLowFootprint>& sourceModels);

private:
    VersionDescriptor mTargetVersions;      // what a migrated build holds
    VersionMultiContainer mSourceVersions;  // what the module accepts
};

// The text stored under key: a text unchanged, another value in its text form; fallback when absent.
std::string getPropertyText(const kx::kxVariant::kxVariantMapImpl& properties, const std::string& key,
                            const std::string& fallback);
// The value stored under key as a list (converted when it is not one); fallback when absent.
kx::kxVariant::kxVariantListImpl getPropertyList(const kx::kxVariant::kxVariantMapImpl& properties,
                                                 const std::string& key,
                                                 const kx::kxVariant::kxVariantListImpl& fallback);

}  // namespace tq::migration::ferrylock
