// libFerrygate.mmp as the core sees it: loaded by path, its entry points and its module (its exports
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

// Lookup key of the plug-in's script; both tests take its presence as the sign that the module's
// resources are registered.
constexpr const char* kScript = "#/migration_4.0_4.1/postgres/pg_build_db_data.sql";

// The library is opened by path and its three entry points are called directly, so the number of
// initialisations is known exactly at each lookup.
TEST(FerrygateModule, EntryPointsCountTheirResourceUse) {
    void* handle = ::dlopen(KX_FERRYGATE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << ::dlerror();
    auto version = reinterpret_cast<const char* (*)()>(::dlsym(handle, "GetModuleVersion"));
    auto init = reinterpret_cast<bool (*)()>(::dlsym(handle, "InitializeMigrationModule"));
    auto fini = reinterpret_cast<void (*)()>(::dlsym(handle, "FinalizeMigrationModule"));
    ASSERT_TRUE(version && init && fini);
    EXPECT_STREQ("{7AD18595-9EE6-4945-BC45-D3262499CDDC}", version());

    // Opening the library registers nothing by itself: the script stays unknown until the first
    // initialisation.
    std::string text;
    EXPECT_FALSE(kx::rc::GetResource(kScript, text));
    // Initialised twice, finalised once: still registered; the second finalisation removes it.
    EXPECT_TRUE(init());
    EXPECT_TRUE(init());
    // Two initialisations less one finalisation leave a count of one, so the script and its digest
    // can still be read.
    fini();
    ASSERT_TRUE(kx::rc::GetResource(kScript, text));
    EXPECT_NE(std::string::npos, text.find("Invalid input version"));
    std::string digest;
    ASSERT_TRUE(kx::rc::GetResourceDigest(kScript, digest));
    // The first 64 columns are the hexadecimal SHA-256; cut ends its line with a newline, which
    // the digest lacks.
    EXPECT_EQ(kxtest::shellOutput("sha256sum '" KX_FERRYGATE_SCRIPT "' | cut -c 1-64"), digest + "\n");
    fini();
    EXPECT_FALSE(kx::rc::GetResource(kScript, text));

    ::dlclose(handle);
}

// The same module through the core's loader, which here stands in for the direct calls to the
// entry points.
TEST(FerrygateModule, LoadedThroughTheCore) {
    std::string error;
    std::unique_ptr<tq::migration::LoadedModule> loaded =
        tq::migration::LoadedModule::load(KX_FERRYGATE_MODULE, error);
    ASSERT_TRUE(loaded) << error;
    std::unique_ptr<tq::migration::MigrationModuleInterface> module(loaded->instanciate(error));
    ASSERT_TRUE(module) << error;
    // Joining the descriptions into one text compares their order and number as well as the
    // values.
    std::string targets;
    for (const auto& v : module->getTargetVersions()) targets += v.describe() + "\n";
    EXPECT_EQ(
        "ZQ_FILE_PACK_VERSION 4.0\nZQ_VISIBLERS_FILE_VERSION 4.0\nKX_PG_DUMP_VERSION 2.0\nTQ_PROJECT_DB "
        "11.0\n"
        "TQ_ZELVORIX_FILE_VERSION 4.0\nTQ_METADATA_DOC_PACK_FILE_VERSION 4.0\n"
        "TQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION 1.0\n",
        targets);
    // Sources and targets differ in one entry: TQ_PROJECT_DB goes from 10.0 to 11.0.
    std::string sources;
    for (const auto& v : module->getSupportedSourceVersions()) sources += v.describe() + "\n";
    EXPECT_EQ(
        "ZQ_FILE_PACK_VERSION 4.0\nZQ_VISIBLERS_FILE_VERSION 4.0\nKX_PG_DUMP_VERSION 2.0\nTQ_PROJECT_DB "
        "10.0\n"
        "TQ_ZELVORIX_FILE_VERSION 4.0\nTQ_METADATA_DOC_PACK_FILE_VERSION 4.0\n"
        "TQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION 1.0\n",
        sources);
    // The plug-in's targets are what the core calls current.
    for (const auto& v : tq::migration::GetCurrentVersionDescriptor()) {
        EXPECT_TRUE(module->getTargetVersions().containsExactlySameVersion(v)) << v.describe();
    }
    const kxtest::TempFolder tmp("migrationmodule");
    tq::migration::MigrationParameters parameters;
    // This folder is never created, so detection and migration must both fail, and detection must
    // leave the descriptor empty.
    parameters.buildFolder = tmp.path("missing");
    tq::migration::MigrationContext context;
    context.parameters = &parameters;
    tq::migration::VersionDescriptor found;
    for (int step : {0, 2}) {
        EXPECT_FALSE(module->detectCurrentVersions(step, context, found));
        EXPECT_TRUE(found.empty());
        EXPECT_FALSE(module->migrate(step, context));
    }
    // The failed steps must not have unregistered the script; it goes only when the loaded module
    // is released.
    std::string text;
    EXPECT_TRUE(kx::rc::GetResource(kScript, text));
    // The object made by the plug-in goes before the library it came from. Their declaration order
    // gives the same sequence when an assertion leaves the test early.
    module.reset();
    loaded.reset();
    EXPECT_FALSE(kx::rc::GetResource(kScript, text));
}

}  // namespace
