/*
 * Announces which file versions this migration takes and produces, and runs it as a single step.
 * The step runs the database script, then converts the geometry pack, then the metadata documents,
 * and stops at the first failure. Later steps do not undo earlier ones.
 */
#include "migration/from40to41/MigrationFerrygate.h"

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "migration/from40to41/HighDefinitionPackMigration.h"
#include "migration/from40to41/MetadataDocPack.h"

namespace tq::migration::ferrygate {
namespace {

struct VersionRow {
    const char* name;
    int sourceMajor, sourceMinor, targetMajor, targetMinor;
};

// Only the project database changes its version, from 10.0 to 11.0; the other rows have equal
// source and target.
constexpr VersionRow kVersions[] = {
    {kFilePackVersion, 4, 0, 4, 0},
    {kVisiblersFileVersion, 4, 0, 4, 0},
    {kPgDumpVersion, 2, 0, 2, 0},
    {kProjectDbVersion, 10, 0, 11, 0},
    {kZelvorixFileVersion, 4, 0, 4, 0},
    {kMetadataDocPackFileVersion, 4, 0, 4, 0},
    {kSourceModelAndDocIdFileVersion, 1, 0, 1, 0},
};

}  // namespace

MigrationFerrygate::MigrationFerrygate() {
    VersionDescriptor targets;
    // The targets are all or nothing: they are built in a local descriptor and taken over only if
    // every row was accepted. The sources below keep the rows added before a refusal.
    bool allAdded = true;
    for (const VersionRow& row : kVersions) {
        allAdded = allAdded && targets.addVersion(Version(row.name, row.targetMajor, row.targetMinor));
    }
    if (allAdded) mTargetVersions = targets;
    for (const VersionRow& row : kVersions) {
        if (!mSourceVersions.addVersion(Version(row.name, row.sourceMajor, row.sourceMinor))) break;
    }
}

// There is one step, numbered 1; any other number returns false without doing anything.
bool MigrationFerrygate::migrate(int step, MigrationContext& context) {
    return step == 1 && runMigrationSteps(context);
}

bool MigrationFerrygate::runMigrationSteps(MigrationContext& context) {
    if (!runBuildDatabaseScript(context)) return false;
    if (!HighDefinitionPackMigration().migrate(context.parameters->buildFolder, context)) return false;
    const std::string metadataPath = context.parameters->buildFolder + "/metadata.docs";
    const std::string newPath = context.parameters->buildFolder + "/metadata.docs.new";
    // Written beside the original, which is removed only after the new file is complete. On
    // failure the partial new file is deleted and the original stays.
    if (!migrateMetadataDocPack(metadataPath, newPath)) {
        kx::kxDirUtils::RemoveFileUtf8(newPath);
        return false;
    }
    if (!kx::kxDirUtils::RemoveFileUtf8(metadataPath)) return false;
    std::string error;
    return kx::kxDirUtils::RenameFileUtf8(newPath, metadataPath, error);
}

bool MigrationFerrygate::migrateMetadataDocPack(const std::string& inputPath, const std::string& outputPath) {
    return MigrateMetadataDocPack(inputPath, outputPath);
}

}  // namespace tq::migration::ferrygate
