#pragma once

// Loading of migration plug-ins (".mmp" shared libraries) over dlopen.
//
// A plug-in is opened by absolute path only (never through the library search path), with local
// symbol binding. Its GetModuleVersion is resolved and compared with kMigrationModuleInterfaceId
// before any other symbol is looked up or called; then the three other entry points are resolved and
// InitializeMigrationModule is called once. The matching FinalizeMigrationModule is called once, when
// the last owner of the loader and of its modules lets go; the library is closed after it.
// Exceptions out of the plug-in's functions are caught and reported as failures. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "migrationCore/MigrationModuleInterface.h"

namespace tq::migration {

class ModuleLoader;
using ModuleLoaderPointer = std::shared_ptr<ModuleLoader>;

// A module instance; deleting it deletes the module through its virtual destructor while its
// plug-in is still loaded.
class ModuleDeleter {
public:
    ModuleDeleter() = default;
    explicit ModuleDeleter(ModuleLoaderPointer loader) : mLoader(std::move(loader)) {}
    void operator()(MigrationModuleInterface* module) const;

private:
    ModuleLoaderPointer mLoader;  // keeps the plug-in loaded while the module lives
};
using ModulePointer = std::unique_ptr<MigrationModuleInterface, ModuleDeleter>;

class ModuleLoader : public std::enable_shared_from_this<ModuleLoader> {
public:
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;
    ~ModuleLoader();

    // Loads and initialises the plug-in at `path`, which must be absolute. Null with `error` set
    // ("Fail to load migration module ...") when it cannot be opened, its interface identifier
    // differs or is missing, an entry point is missing, or its initialisation fails or throws.
    static ModuleLoaderPointer load(const std::string& path, std::string& error);

    // A new module of the plug-in; null with `error` set when the plug-in returns none or throws.
    ModulePointer instantiate(std::string& error);

    const std::string& getPath() const { return mPath; }

private:
    ModuleLoader() = default;

    std::string mPath;                                    // absolute path of the plug-in
    void* mHandle = nullptr;                              // dlopen handle, closed by the destructor
    FinalizeMigrationModuleFn mFinalize = nullptr;        // called once by the destructor
    InstanciateMigrationModuleFn mInstanciate = nullptr;  // creates modules
};

// The ".mmp" files of `folder` (absolute, or made absolute from the current folder), sorted by name.
std::vector<std::string> FindMigrationModules(const std::string& folder);

// The folder plug-ins are searched in: `configuredFolder` made absolute when not empty (the
// "migration"/"pluginfolder" setting), else the folder of libmigrationCore itself.
std::string GetMigrationModuleFolder(const std::string& configuredFolder);

}  // namespace tq::migration
