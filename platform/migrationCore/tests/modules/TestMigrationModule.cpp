// A migration module for the core's tests, built in several variants (KX_TEST_KIND):
//   0 sound: migrates "TEST_DATA" KX_TEST_FROM.0 to KX_TEST_TO.0 (and "TQ_PROJECT_DB" to 11.0 when
//     KX_TEST_TO is 3), creating the table "migrated_<from>_<to>" in the build database;
//   1 wrong interface identifier; 2 no InstanciateMigrationModule entry (for both, every other entry
//     aborts, so a loader that calls them before the checks fails the test);
//   3 migrate throws, 4 migrate fails, both after changing the working copy and the database.
// The build's versions are the lines "NAME major.minor" of "testversions.txt" in the build folder.
// The entry points append "init <name>" / "fini <name>" to the file named by KX_TEST_MODULE_LOG.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "migrationCore/MigrationModuleInterface.h"

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tq::migration::MigrationContext;
using tq::migration::Version;
using tq::migration::VersionDescriptor;
using tq::migration::VersionMultiContainer;

const char* kDataKey = "TEST_DATA";

void note(const char* event) {
    const char* path = std::getenv("KX_TEST_MODULE_LOG");
    if (path == nullptr) return;
    std::ofstream(path, std::ios::app) << event << " " << KX_TEST_NAME << "\n";
}

std::string versionsPath(const MigrationContext& context) {
    return context.parameters->buildFolder + "/testversions.txt";
}

bool readVersions(const MigrationContext& context, VersionDescriptor& versions) {
    std::ifstream in(versionsPath(context));
    if (!in) return false;
    std::string name, number;
    while (in >> name >> number) {
        if (!versions.addVersion(Version(name, number))) return false;
    }
    return true;
}

bool writeVersions(const MigrationContext& context, const VersionDescriptor& versions) {
    std::ofstream out(versionsPath(context), std::ios::trunc);
    for (const Version& version : versions)
        out << version.getName() << " " << version.toSignedVersionString() << "\n";
    return static_cast<bool>(out);
}

bool execute(MigrationContext& context, const std::string& sql) {
    if (context.connectionPool == nullptr) return true;
    kx::pg::kxPostgreConnectionLocker locker(*context.connectionPool,
                                             context.parameters->connectionParameters, 1);
    return locker.isValid() && locker->execute(sql);
}

class TestModule : public tq::migration::MigrationModuleInterface {
public:
    TestModule() {
        const int dbTarget = KX_TEST_TO == 3 ? 11 : 10;
        for (VersionDescriptor* set : {&mTargets}) {
            set->addVersion(Version(kDataKey, KX_TEST_TO, 0));
            set->addVersion(Version(tq::migration::kProjectDbVersion, dbTarget, 0));
            set->addVersion(Version(tq::migration::kZelvorixFileVersion, 4, 0));
            set->addVersion(Version(tq::migration::kPgDumpVersion, 2, 0));
        }
        mSources.addVersion(Version(kDataKey, KX_TEST_FROM, 0));
        mSources.addVersion(Version(tq::migration::kProjectDbVersion, 10, 0));
        mSources.addVersion(Version(tq::migration::kZelvorixFileVersion, 4, 0));
        mSources.addVersion(Version(tq::migration::kPgDumpVersion, 2, 0));
    }

    const VersionDescriptor& getTargetVersions() const override { return mTargets; }
    const VersionMultiContainer& getSupportedSourceVersions() const override { return mSources; }

    bool detectCurrentVersions(int step, MigrationContext& context, VersionDescriptor& detected) override {
        detected.clear();
        return step == 1 && readVersions(context, detected);
    }

    bool migrate(int step, MigrationContext& context) override {
        if (step != 1) return false;
        VersionDescriptor versions;
        if (!readVersions(context, versions)) return false;
        versions.addOrReplaceVersion(mTargets.getVersion(kDataKey));
        versions.addOrReplaceVersion(mTargets.getVersion(tq::migration::kProjectDbVersion));
        const std::string table =
            "migrated_" + std::to_string(KX_TEST_FROM) + "_" + std::to_string(KX_TEST_TO);
        if (!writeVersions(context, versions) ||
            !execute(context, "CREATE TABLE " + table + " (step integer)"))
            return false;
        if (KX_TEST_KIND == 3) throw std::runtime_error("test module gave up");
        return KX_TEST_KIND != 4;
    }

private:
    VersionDescriptor mTargets;
    VersionMultiContainer mSources;
};

}  // namespace

KX_EXPORT const char* GetModuleVersion() {
    return KX_TEST_KIND == 1 ? "{00000000-0000-0000-0000-000000000000}"
                             : tq::migration::kMigrationModuleInterfaceId;
}

KX_EXPORT bool InitializeMigrationModule() {
    if (KX_TEST_KIND == 1 || KX_TEST_KIND == 2) std::abort();
    note("init");
    return true;
}

KX_EXPORT void FinalizeMigrationModule() {
    if (KX_TEST_KIND == 1 || KX_TEST_KIND == 2) std::abort();
    note("fini");
}

#if KX_TEST_KIND != 2
KX_EXPORT tq::migration::MigrationModuleInterface* InstanciateMigrationModule() {
    if (KX_TEST_KIND == 1) std::abort();
    return new TestModule();
}
#endif
