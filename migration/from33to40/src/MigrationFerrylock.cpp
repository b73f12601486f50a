/*
 * Holds the version table of the migration and runs its steps on a build folder in a fixed order.
 * The constructor builds the target and source version containers from the table. migrate accepts
 * step 1 only and hands over to runMigrationSteps, which calls the step methods one after another
 * and stops at the first that returns false. What the document step collects in its state object
 * is passed on to the effectivity and build database steps. The property helpers at the end supply
 * a fallback for missing build properties.
 */
#include "migration/from33to40/MigrationFerrylock.h"

#include "kxSystem/kxDirUtils.h"
#include "migration/from33to40/CompressionLevel.h"
#include "migration/from33to40/VisiblersMigration.h"

namespace tq::migration::ferrylock {
namespace {

struct VersionRow {
    const char* name;
    int sourceMajor, sourceMinor;
    // When false, the row counts as a source version only and its target numbers are not read.
    bool hasTarget;
    int targetMajor, targetMinor;
};

// Accepted source versions in row order; target versions of the rows that have one.
constexpr VersionRow kVersions[] = {
    {kFilePackVersion, 3, 0, true, 4, 0},
    {kVisiblersFileVersion, 3, 0, true, 4, 0},
    {kZqGeomFileVersion, 3, 0, false, 0, 0},
    {kPgDumpVersion, 2, 0, true, 2, 0},
    {kProjectDbVersion, 9, 1, true, 10, 0},
    {kZelvorixFileVersion, 2, 0, true, 4, 0},
    {kMetadataDocPackFileVersion, 3, 0, true, 4, 0},
    {kSourceModelAndDocIdFileVersion, 0, 0, true, 1, 0},
};

// Names relative to folder of the folder's own files, in name order.
bool listBuildFolder(const std::string& folder, std::vector<std::string>& names) {
    std::vector<std::string> paths;
    if (!kx::kxDirUtils::GlobFileAndFolderUtf8(folder, &paths, nullptr, {}, kx::kxDirUtils::GlobFolderOnly)) {
        return false;
    }
    for (const std::string& path : paths) {
        std::string parent, name;
        kx::kxDirUtils::SplitFolderFilename(path, parent, name);
        names.push_back(name);
    }
    return true;
}

}  // namespace

MigrationFerrylock::MigrationFerrylock()
    : mTargetVersions(makeTargetVersions()), mSourceVersions(makeSupportedSourceVersions()) {}

VersionDescriptor MigrationFerrylock::makeTargetVersions() {
    VersionDescriptor targets;
    for (const VersionRow& row : kVersions) {
        // One refused row discards the whole result, so a partial target list is never returned.
        if (row.hasTarget && !targets.addVersion(Version(row.name, row.targetMajor, row.targetMinor))) {
            return VersionDescriptor();
        }
    }
    return targets;
}

VersionMultiContainer MigrationFerrylock::makeSupportedSourceVersions() {
    VersionMultiContainer sources;
    for (const VersionRow& row : kVersions) {
        // Unlike with the targets, a refused row only ends the loop: the rows added before it are
        // kept.
        if (!sources.addVersion(Version(row.name, row.sourceMajor, row.sourceMinor))) break;
    }
    return sources;
}

bool MigrationFerrylock::migrate(int step, MigrationContext& context) {
    // The null test has to come first, since runMigrationSteps dereferences parameters without
    // checking.
    return step == 1 && context.parameters != nullptr && runMigrationSteps(context);
}

bool MigrationFerrylock::runMigrationSteps(MigrationContext& context) {
    const std::string& folder = context.parameters->buildFolder;
    // Taken once before any step changes the folder, so the steps that receive it see the names as
    // they were at the start, not files added or removed since.
    std::vector<std::string> files;
    listBuildFolder(folder, files);  // an unreadable folder leaves the list empty: step 1 says so

    if (!migrateVisiblers(files, context)) return false;
    if (!migrateStaticLowDef(files, context)) return false;
    if (!migrateDynamicLowDef(files, context)) return false;

    DocumentMigrationState state;
    if (!migrateMetadataDocuments(folder + "/data.cdb", folder + "/metadata.docs", state)) {
        // A failed conversion must not leave a partial pack behind. data.cdb is still there at
        // this point, as it is removed only after success.
        kx::kxDirUtils::RemoveFileUtf8(folder + "/metadata.docs");
        return false;
    }
    kx::kxDirUtils::RemoveFileUtf8(folder + "/data.cdb");
    if (!migrateEffectivities(state)) return false;

    std::vector<kx::kxByteArrayLowFootprint> sourceModels;
    if (!migrateBuildDatabase(context, sourceModels, state)) return false;

    static const kx::kxVariant::kxVariantMapImpl kNoProperties;
    const kx::kxVariant::kxVariantMapImpl& properties =
        context.parameters->buildProperties != nullptr ? *context.parameters->buildProperties : kNoProperties;
    const CompressionLevel level = parseCompressionLevel(getPropertyText(properties, "compressionlevel", ""));
    return migrateGeometryPacks(folder, context, level, sourceModels);
}

std::string getPropertyText(const kx::kxVariant::kxVariantMapImpl& properties, const std::string& key,
                            const std::string& fallback) {
    const auto it = properties.find(key);
    // The fallback stands for a missing key only; a present value that is not a string is
    // converted by toString.
    if (it == properties.end()) return fallback;
    return it->second.isString() ? *it->second.toStringPtr() : it->second.toString();
}

kx::kxVariant::kxVariantListImpl getPropertyList(const kx::kxVariant::kxVariantMapImpl& properties,
                                                 const std::string& key,
                                                 const kx::kxVariant::kxVariantListImpl& fallback) {
    const auto it = properties.find(key);
    if (it == properties.end()) return fallback;
    // A present key never yields the fallback: a list is returned as a copy, a single value
    // becomes a list of one element, and a null value gives an empty list.
    if (const kx::kxVariant::kxVariantListImpl* list = it->second.toList()) return *list;
    kx::kxVariant::kxVariantListImpl converted;
    if (!it->second.isNull()) converted.push_back(it->second);
    return converted;
}

}  // namespace tq::migration::ferrylock
