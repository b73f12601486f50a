#pragma once
// The module of the 4.0-to-4.1 migration plug-in: build database 10.0 to 11.0, the features of the
// high-definition pack, the metadata document pack stamped 11.0 and cleaned of control characters.
//
// Files of this module: MigrationFerrygate.cpp (versions, step driver), CurrentVersionDetection.cpp,
// BuildDatabaseScript.cpp, MetadataDocPackRewrite.cpp and ControlCharacterFilter.cpp
// (MetadataDocPack.h), PackFeatureMigration.cpp (HighDefinitionPackMigration.h) over
// GeometryPackReader.cpp and the shared pack writer, MigrationResources.cpp, FerrygateVersion.cpp,
// ModuleEntryPoints.cpp.

#include <string>

#include "migrationCore/MigrationModuleInterface.h"
#include "migrationCore/Version.h"

namespace tq::migration::ferrygate {

class MigrationFerrygate : public MigrationModuleInterface {
public:
    MigrationFerrygate();
    ~MigrationFerrygate() override = default;

    const VersionDescriptor& getTargetVersions() const override { return mTargetVersions; }
    const VersionMultiContainer& getSupportedSourceVersions() const override { return mSourceVersions; }
    // Step 1 only: the build database's version, then the headers of the build folder's files.
    bool detectCurrentVersions(int step, MigrationContext& context, VersionDescriptor& detected) override;
    // Step 1 only: runMigrationSteps.
    bool migrate(int step, MigrationContext& context) override;

    // Database script, features of the high-definition pack, metadata pack rewrite; stops at the
    // first failure and undoes nothing.
    bool runMigrationSteps(MigrationContext& context);
    static bool runBuildDatabaseScript(const MigrationContext& context);
    static bool migrateMetadataDocPack(const std::string& inputPath, const std::string& outputPath);
    // "TQ_PROJECT_DB" from the build properties' "buildversion"; false when there is none.
    static bool readProjectDbVersion(const MigrationContext& context,
                                     const kx::pg::kxPostgreConnectionParameters& parameters,
                                     VersionDescriptor& out);
    // The four lists of the files of folder (its own entries, in name order): false when the folder
    // cannot be listed or its "metadata.docs" cannot be read or is not of format 4.
    static bool readBuildFolderVersions(const std::string& folder, VersionMultiContainer& metadataList,
                                        VersionMultiContainer& visibilityList,
                                        VersionMultiContainer& packList,
                                        VersionMultiContainer& sourceModelList);
    // "TQ_METADATA_DOC_PACK_FILE_VERSION", and for format 4 "TQ_PROJECT_DB", of one pack header.
    static bool readMetadataDocPackHeader(const std::string& path, VersionMultiContainer& metadataList);

private:
    VersionDescriptor mTargetVersions;      // what a migrated build holds
    VersionMultiContainer mSourceVersions;  // what the module accepts
};

}  // namespace tq::migration::ferrygate
