// libFerrygate.mmp as the core sees it: loaded by path, its exports, its entry points and its module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kxSystem/kxResources.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migrationCore/ModuleLoader.h"

namespace {

constexpr const char* kScript = "#/migration_4.0_4.1/postgres/pg_build_db_data.sql";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST(FerrygateModule, ExportsOnlyTheEntryPointsAndTheVersionRecord) {
    // Defined dynamic symbols, demangled, without their addresses.
    std::vector<std::string> symbols = lines(kxtest::shellOutput("nm -DC --defined-only '" KX_FERRYGATE_MODULE
                                                                 "' | cut -c 18- | grep -v '^[wWuU] '"));
    std::sort(symbols.begin(), symbols.end());
    const std::vector<std::string> expected = {
        "T Ferrygate::Version::GetCommitId()",
        "T Ferrygate::Version::GetDescStringMajorMinor(bool)",
        "T Ferrygate::Version::GetDescStringMajorMinorRelease(bool)",
        "T Ferrygate::Version::GetDescStringMajorMinorReleaseRevision(bool, bool)",
        "T Ferrygate::Version::GetDescStringMajorMinorReleaseRevisionDate()",
        "T Ferrygate::Version::GetMajor()",
        "T Ferrygate::Version::GetMinor()",
        "T Ferrygate::Version::GetMonth()",
        "T Ferrygate::Version::GetRelease()",
        "T Ferrygate::Version::GetRevision()",
        "T Ferrygate::Version::GetYear()",
        "T Ferrygate::Version::IsBeta()",
        "T Ferrygate::Version::IsDebug()",
        "T Ferrygate::Version::IsDev()",
        "T FinalizeMigrationModule",
        "T GetModuleVersion",
        "T InitializeMigrationModule",
        "T InstanciateMigrationModule",
    };
    EXPECT_EQ(expected, symbols);
}

TEST(FerrygateModule, EntryPointsAndVersionRecord) {
    void* handle = ::dlopen(KX_FERRYGATE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << ::dlerror();
    auto version = reinterpret_cast<const char* (*)()>(::dlsym(handle, "GetModuleVersion"));
    auto init = reinterpret_cast<bool (*)()>(::dlsym(handle, "InitializeMigrationModule"));
    auto fini = reinterpret_cast<void (*)()>(::dlsym(handle, "FinalizeMigrationModule"));
    ASSERT_TRUE(version && init && fini);
    EXPECT_STREQ("{7AD18595-9EE6-4945-BC45-D3262499CDDC}", version());

    std::string text;
    EXPECT_FALSE(kx::rc::GetResource(kScript, text));
    // Initialised twice, finalised once: still registered; the second finalisation removes it.
    EXPECT_TRUE(init());
    EXPECT_TRUE(init());
    fini();
    ASSERT_TRUE(kx::rc::GetResource(kScript, text));
    EXPECT_NE(std::string::npos, text.find("Invalid input version"));
    std::string digest;
    ASSERT_TRUE(kx::rc::GetResourceDigest(kScript, digest));
    EXPECT_EQ(kxtest::shellOutput("sha256sum '" KX_FERRYGATE_SCRIPT "' | cut -c 1-64"), digest + "\n");
    fini();
    EXPECT_FALSE(kx::rc::GetResource(kScript, text));

    // The version record, by its mangled names (it has no header outside the plug-in).
    auto text0 = [&](const char* symbol) {
        auto fn = reinterpret_cast<const char* (*)()>(::dlsym(handle, symbol));
        return fn != nullptr ? std::string(fn()) : std::string("<missing>");
    };
    auto int0 = [&](const char* symbol) {
        auto fn = reinterpret_cast<int (*)()>(::dlsym(handle, symbol));
        return fn != nullptr ? fn() : -1;
    };
    EXPECT_EQ(4, int0("_ZN9Ferrygate7Version8GetMajorEv"));
    EXPECT_EQ(1, int0("_ZN9Ferrygate7Version8GetMinorEv"));
    EXPECT_EQ(24, int0("_ZN9Ferrygate7Version10GetReleaseEv"));
    EXPECT_EQ(7186, int0("_ZN9Ferrygate7Version11GetRevisionEv"));
    EXPECT_EQ(2026, int0("_ZN9Ferrygate7Version7GetYearEv"));
    EXPECT_EQ(2, int0("_ZN9Ferrygate7Version8GetMonthEv"));
    EXPECT_EQ("9a016eff14406b1e", text0("_ZN9Ferrygate7Version11GetCommitIdEv"));
    EXPECT_EQ("4.1.24.7186 #9a016eff14406b1e 2026-2",
              text0("_ZN9Ferrygate7Version42GetDescStringMajorMinorReleaseRevisionDateEv"));
    auto withFlags = reinterpret_cast<const char* (*)(bool, bool)>(
        ::dlsym(handle, "_ZN9Ferrygate7Version38GetDescStringMajorMinorReleaseRevisionEbb"));
    ASSERT_NE(nullptr, withFlags);
    EXPECT_STREQ("4.1.24.7186", withFlags(true, false));
    EXPECT_STREQ("4.1.24.7186", withFlags(false, false));
    EXPECT_STREQ("4.1.24.7186 #9a016eff14406b1e", withFlags(false, true));
    auto flagged = [&](const char* symbol) {
        auto fn = reinterpret_cast<const char* (*)(bool)>(::dlsym(handle, symbol));
        return fn != nullptr ? std::string(fn(true)) : std::string("<missing>");
    };
    EXPECT_EQ("4.1", flagged("_ZN9Ferrygate7Version23GetDescStringMajorMinorEb"));
    EXPECT_EQ("4.1.24", flagged("_ZN9Ferrygate7Version30GetDescStringMajorMinorReleaseEb"));
    for (const char* symbol : {"_ZN9Ferrygate7Version6IsBetaEv", "_ZN9Ferrygate7Version7IsDebugEv",
                               "_ZN9Ferrygate7Version5IsDevEv"}) {
        auto fn = reinterpret_cast<bool (*)()>(::dlsym(handle, symbol));
        ASSERT_NE(nullptr, fn) << symbol;
        EXPECT_FALSE(fn());
    }
    ::dlclose(handle);
}

TEST(FerrygateModule, LoadedThroughTheCore) {
    std::string error;
    std::unique_ptr<tq::migration::LoadedModule> loaded =
        tq::migration::LoadedModule::load(KX_FERRYGATE_MODULE, error);
    ASSERT_TRUE(loaded) << error;
    std::unique_ptr<tq::migration::MigrationModuleInterface> module(loaded->instanciate(error));
    ASSERT_TRUE(module) << error;
    std::string targets;
    for (const auto& v : module->getTargetVersions()) targets += v.describe() + "\n";
    EXPECT_EQ(
        "ZQ_FILE_PACK_VERSION 4.0\nZQ_VISIBLERS_FILE_VERSION 4.0\nKX_PG_DUMP_VERSION 2.0\nTQ_PROJECT_DB "
        "11.0\n"
        "TQ_ZELVORIX_FILE_VERSION 4.0\nTQ_METADATA_DOC_PACK_FILE_VERSION 4.0\n"
        "TQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION 1.0\n",
        targets);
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
    parameters.buildFolder = tmp.path("missing");
    tq::migration::MigrationContext context;
    context.parameters = &parameters;
    tq::migration::VersionDescriptor found;
    for (int step : {0, 2}) {
        EXPECT_FALSE(module->detectCurrentVersions(step, context, found));
        EXPECT_TRUE(found.empty());
        EXPECT_FALSE(module->migrate(step, context));
    }
    std::string text;
    EXPECT_TRUE(kx::rc::GetResource(kScript, text));
    module.reset();
    loaded.reset();
    EXPECT_FALSE(kx::rc::GetResource(kScript, text));
}

}  // namespace
