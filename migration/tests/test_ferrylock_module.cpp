// libFerrylock.mmp as the core sees it: loaded by path, its entry points and its module (its exports
// and version record: test_plugin_exports.cpp).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxResources.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migrationCore/ModuleLoader.h"

namespace {

// A resource that the module registers in the process. The tests look it up to see whether the
// module is initialised at a given moment.
constexpr const char* kScript = "#/migration_3.3_4.0/postgres/pg_build_db_data.sql";

std::string describe(const tq::migration::VersionDescriptor& versions) {
    std::string out;
    for (const auto& v : versions) out += v.describe() + "\n";
    return out;
}

TEST(FerrylockModule, EntryPointsCountTheirResourceUse) {
    // RTLD_NOW resolves the undefined functions at once, so a missing one fails here and not at a
    // later call. RTLD_LOCAL keeps the module's symbols out of the global scope, so they are
    // looked up through the handle.
    void* handle = ::dlopen(KX_FERRYLOCK_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << ::dlerror();
    auto version = reinterpret_cast<const char* (*)()>(::dlsym(handle, "GetModuleVersion"));
    auto init = reinterpret_cast<bool (*)()>(::dlsym(handle, "InitializeMigrationModule"));
    auto fini = reinterpret_cast<void (*)()>(::dlsym(handle, "FinalizeMigrationModule"));
    auto make = reinterpret_cast<tq::migration::MigrationModuleInterface* (*)()>(
        ::dlsym(handle, "InstanciateMigrationModule"));
    ASSERT_TRUE(version && init && fini && make);
    EXPECT_STREQ("{7AD18595-9EE6-4945-BC45-D3262499CDDC}", version());

    std::string text;
    // Loading the library alone registers nothing; that is the work of the init entry point.
    EXPECT_FALSE(kx::rc::GetResource(kScript, text));
    EXPECT_TRUE(init());
    EXPECT_TRUE(init());
    // The uses are counted: two inits and one finalize leave one, so the resource is still found,
    // and the second finalize takes the count to zero and removes it.
    fini();
    ASSERT_TRUE(kx::rc::GetResource(kScript, text));
    std::string digest;
    ASSERT_TRUE(kx::rc::GetResourceDigest(kScript, digest));
    // SHA-256 is 32 bytes, or 64 hexadecimal digits, which cut keeps; the added newline matches
    // the one cut prints.
    EXPECT_EQ(kxtest::shellOutput("sha256sum '" KX_FERRYLOCK_SCRIPT "' | cut -c 1-64"), digest + "\n");
    fini();
    EXPECT_FALSE(kx::rc::GetResource(kScript, text));

    // Two modules: independent objects with equal tables.
    std::unique_ptr<tq::migration::MigrationModuleInterface> first(make()), second(make());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(describe(first->getTargetVersions()), describe(second->getTargetVersions()));
    first.reset();
    EXPECT_FALSE(describe(second->getTargetVersions()).empty());
    // The destructor is code of the library, so the objects must go before dlclose.
    second.reset();
    ::dlclose(handle);
}

TEST(FerrylockModule, LoadedThroughTheCore) {
    std::string error;
    // Declared before the module, so that even after a failed assertion the module is destroyed
    // first.
    std::unique_ptr<tq::migration::LoadedModule> loaded =
        tq::migration::LoadedModule::load(KX_FERRYLOCK_MODULE, error);
    ASSERT_TRUE(loaded) << error;
    std::unique_ptr<tq::migration::MigrationModuleInterface> module(loaded->instanciate(error));
    ASSERT_TRUE(module) << error;
    EXPECT_EQ(
        "ZQ_FILE_PACK_VERSION 4.0\nZQ_VISIBLERS_FILE_VERSION 4.0\nKX_PG_DUMP_VERSION 2.0\nTQ_PROJECT_DB "
        "10.0\n"
        "TQ_ZELVORIX_FILE_VERSION 4.0\nTQ_METADATA_DOC_PACK_FILE_VERSION 4.0\n"
        "TQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION 1.0\n",
        describe(module->getTargetVersions()));
    std::string sources;
    for (const auto& v : module->getSupportedSourceVersions()) sources += v.describe() + "\n";
    EXPECT_EQ(
        "ZQ_FILE_PACK_VERSION 3.0\nZQ_VISIBLERS_FILE_VERSION 3.0\nZQ_ZQGEOM_FILE_VERSION 3.0\n"
        "KX_PG_DUMP_VERSION 2.0\nTQ_PROJECT_DB 9.1\nTQ_ZELVORIX_FILE_VERSION 2.0\n"
        "TQ_METADATA_DOC_PACK_FILE_VERSION 3.0\nTQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION 0.0\n",
        sources);

    const kxtest::TempFolder tmp("migrationmodule");
    tq::migration::MigrationParameters parameters;
    parameters.buildFolder = tmp.path("missing");
    tq::migration::MigrationContext context;
    context.parameters = &parameters;
    for (int step : {0, 2}) {
        tq::migration::VersionDescriptor found;
        // A version is entered beforehand to show that a failed detection empties the caller's
        // list instead of leaving old entries in it.
        found.addOrReplaceVersion(tq::migration::Version(tq::migration::kProjectDbVersion, 9, 1));
        EXPECT_FALSE(module->detectCurrentVersions(step, context, found));
        EXPECT_TRUE(found.empty());
        EXPECT_FALSE(module->migrate(step, context));
    }
    std::string text;
    // The failed calls do not end the module's use of its resources; that happens when the
    // LoadedModule goes, after the module made from it.
    EXPECT_TRUE(kx::rc::GetResource(kScript, text));
    module.reset();
    loaded.reset();
    EXPECT_FALSE(kx::rc::GetResource(kScript, text));
}

}  // namespace
