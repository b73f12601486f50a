/*
 * Loads the test plug-ins one by one, from a folder and through the counted start and stop of the
 * core, and checks what is refused, in which order plug-ins come and go, and who keeps them
 * loaded. The fixture names a log file in an environment variable, and the plug-ins' entry points
 * leave their init and fini lines there. A test reads that log to see the order of calls, or takes
 * its absence as proof that no entry ran.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kxSystem/testsupport/TempFolder.h"
#include "migrationCore/ModuleLoader.h"

namespace fs = std::filesystem;
using namespace tq::migration;

namespace {

const std::string kModules = KX_MIGRATION_TEST_MODULES;

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The entry-point log of the test modules, in a fresh folder.
class MigrationLoader : public ::testing::Test {
protected:
    // The log file itself is not created here, so a test can read its absence as "no entry point
    // ran". The variable has to be set before the first load, since the plug-ins log from their
    // init entry on.
    void SetUp() override {
        mLog = mFolder / "entries.log";
        setenv("KX_TEST_MODULE_LOG", mLog.c_str(), 1);
    }
    void TearDown() override { unsetenv("KX_TEST_MODULE_LOG"); }
    // Declared before mFolder, whose initializer reads it: members are initialized in the order of
    // their declaration.
    kxtest::TempFolder mTmp{"kx_loader"};
    fs::path mFolder = mTmp.path();
    fs::path mLog;
};

// Keeps whatever createMigrationManager passes in, so a test can look at the modules and the
// current versions. Its shared pointer to the loader keeps the loader alive after all other
// holders have let go.
class CountingManager : public MigrationManager {
public:
    CountingManager(kx::pg::kxPostgreConnectionPool*, kx::http::HttpConnectionPool*,
                    const std::vector<MigrationModuleInterface*>& modules, ModuleLoader& loader,
                    const VersionDescriptor& current)
        : mLoader(loader.shared_from_this()), mModules(modules), mCurrent(current) {}
    // The order matters: the modules' destructors are plug-in code, so they run while mLoader
    // still holds the plug-ins loaded. The pointer itself is released only after this body, as the
    // members are destroyed.
    ~CountingManager() override {
        for (MigrationModuleInterface* module : mModules) delete module;
        mLoader->removeManager(this);
    }
    std::shared_ptr<ModuleLoader> mLoader;
    std::vector<MigrationModuleInterface*> mModules;
    VersionDescriptor mCurrent;
};

}  // namespace

TEST_F(MigrationLoader, RefusedPluginsNameTheirFaultAndRunNothing) {
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"wrongid/wrongid.mmp", "interface identifier '{00000000-0000-0000-0000-000000000000}' instead of"},
        {"missing/missing.mmp", "no InstanciateMigrationModule entry point"},
        {"chain/none.mmp", "cannot open shared object file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(LoadedModule::load(kModules + "/" + c.path, error), nullptr);
        EXPECT_NE(error.find("Fail to load migration module '" + kModules + "/" + c.path + "': "),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // Each of those plug-ins aborts in its other entries: reaching here shows none was called.
    EXPECT_FALSE(fs::exists(mLog));
}

TEST_F(MigrationLoader, RelativePathsAreRefusedUnopened) {
    const fs::path previous = fs::current_path();
    // From this folder "chain/a12.mmp" names a plug-in that exists, so the refusal comes from the
    // form of the path and not from a missing file. The bare name covers the form without a slash,
    // which dlopen would look up in the library search path.
    fs::current_path(kModules);
    std::string error;
    EXPECT_EQ(LoadedModule::load("chain/a12.mmp", error), nullptr);
    EXPECT_NE(error.find("the path is not absolute"), std::string::npos) << error;
    EXPECT_EQ(LoadedModule::load("a12.mmp", error), nullptr);
    fs::current_path(previous);
    EXPECT_FALSE(fs::exists(mLog));
}

TEST_F(MigrationLoader, FolderLoadKeepsTheSoundPluginsInNameOrder) {
    // A folder mixing a sound plug-in and refused ones.
    const fs::path mixed = mFolder / "mixed";
    fs::create_directories(mixed);
    // The copies swap the chain's order: a23 becomes b.mmp and a12 becomes c.mmp, so "init a23"
    // comes first in the log only if file names decide. The search lists three files, c.so being
    // left out by its extension; a.mmp is then refused, which leaves two loaded.
    fs::copy_file(kModules + "/chain/a23.mmp", mixed / "b.mmp");
    fs::copy_file(kModules + "/wrongid/wrongid.mmp", mixed / "a.mmp");
    fs::copy_file(kModules + "/chain/a12.mmp", mixed / "c.mmp");
    fs::copy_file(kModules + "/chain/a12.mmp", mixed / "c.so");
    EXPECT_EQ(FindMigrationModules(mixed.string()),
              (std::vector<std::string>{(mixed / "a.mmp").string(), (mixed / "b.mmp").string(),
                                        (mixed / "c.mmp").string()}));
    auto loader = std::make_shared<ModuleLoader>();
    EXPECT_EQ(loader->loadModules(mixed.string()), 2u);
    ASSERT_EQ(loader->editModules().size(), 2u);
    EXPECT_EQ(loader->editModules()[0]->getPath(), (mixed / "b.mmp").string());
    // Dropping the loader unloads the plug-ins in reverse order of loading, so a12, loaded last,
    // logs its fini first.
    loader.reset();
    EXPECT_EQ(readAll(mLog), "init a23\ninit a12\nfini a12\nfini a23\n");
}

TEST_F(MigrationLoader, ManagersKeepThePluginsLoadedUntilTheyGo) {
    StartMigrationCore(kModules + "/other");
    StartMigrationCore(kModules + "/none");  // counted: the second start does nothing
    // The folder can still be changed after the start because no plug-in has been loaded yet; once
    // the loader below has loaded them, the same call returns false.
    EXPECT_TRUE(SetMigrationModuleFolder(kModules + "/chain"));
    CountingManager* manager = nullptr;
    {
        ModuleLoaderPointer loader;
        ASSERT_TRUE(loader);
        ASSERT_EQ(loader->editModules().size(), 2u);
        manager = loader->createMigrationManager<CountingManager>(nullptr, nullptr);
        EXPECT_EQ(loader->getManagerCount(), 1u);
        EXPECT_FALSE(SetMigrationModuleFolder(kModules + "/other"));  // loaded already
    }
    ASSERT_EQ(manager->mModules.size(), 2u);
    EXPECT_EQ(manager->mModules[0]->getTargetVersions().getVersion("TEST_DATA").getMajor(), 2);
    EXPECT_EQ(manager->mModules[1]->getTargetVersions().getVersion("TEST_DATA").getMajor(), 3);
    EXPECT_EQ(manager->mCurrent.getVersion(kProjectDbVersion).getMajor(), 11);
    // Two starts need two stops. After them the core gives out no loader, yet the log shows no
    // fini line, as the manager still holds the loader it was made by.
    StopMigrationCore();
    StopMigrationCore();
    EXPECT_FALSE(ModuleLoaderPointer());
    EXPECT_EQ(readAll(mLog), "init a12\ninit a23\n");  // still loaded for the manager
    delete manager;
    EXPECT_EQ(readAll(mLog), "init a12\ninit a23\nfini a23\nfini a12\n");
}

TEST_F(MigrationLoader, ConfiguredFolderIsMadeAbsolute) {
    const fs::path previous = fs::current_path();
    fs::current_path(kModules);
    EXPECT_EQ(GetMigrationModuleFolder("chain"), kModules + "/chain");
    fs::current_path(previous);
    const std::string own = GetMigrationModuleFolder("");
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.front(), '/');
    // With no folder configured the answer is the folder that holds the library itself.
    EXPECT_TRUE(fs::exists(fs::path(own) / "libmigrationCore.so"));
}
