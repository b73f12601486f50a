#pragma once

// Loading of migration plug-ins (".mmp" shared libraries) over dlopen, and the process's loader.
//
// A plug-in is opened by absolute path only (never through the library search path), with local
// symbol binding. Its GetModuleVersion is resolved and compared with kMigrationModuleInterfaceId
// before any other symbol is looked up or called; then the three other entry points are resolved and
// InitializeMigrationModule is called once. FinalizeMigrationModule is called once, when the plug-in
// is unloaded, after every module of it was deleted. Exceptions out of the plug-in's functions are
// caught and reported as failures.
//
// The process's loader is made by StartMigrationCore and dropped by StopMigrationCore; a
// ModuleLoaderPointer (and every manager, which holds one) keeps it and its plug-ins loaded.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "migrationCore/MigrationModuleInterface.h"

namespace tq::migration {

// One loaded plug-in. Main thread only.
class LoadedModule {
public:
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    // Finalises and closes the plug-in; its modules must have been deleted.
    ~LoadedModule();

    // Loads and initialises the plug-in at `path`, which must be absolute. Null with `error` set
    // ("Fail to load migration module ...") when it cannot be opened, its interface identifier
    // differs or is missing, an entry point is missing, or its initialisation fails or throws.
    static std::unique_ptr<LoadedModule> load(const std::string& path, std::string& error);

    // A new module, owned by the caller (delete it while the plug-in is loaded); null with `error`
    // set when the plug-in returns none or throws.
    MigrationModuleInterface* instanciate(std::string& error);

    const std::string& getPath() const { return mPath; }

private:
    LoadedModule() = default;

    std::string mPath;                                    // absolute path of the plug-in
    void* mHandle = nullptr;                              // dlopen handle, closed by the destructor
    FinalizeMigrationModuleFn mFinalize = nullptr;        // called once by the destructor
    InstanciateMigrationModuleFn mInstanciate = nullptr;  // creates modules
};

// Base of the managers that run the modules; registered with the loader while they live.
class MigrationManager {
public:
    MigrationManager() = default;
    MigrationManager(const MigrationManager&) = delete;
    MigrationManager& operator=(const MigrationManager&) = delete;
    virtual ~MigrationManager();
};

// Made with std::make_shared: managers keep it alive through shared_from_this.
class ModuleLoader : public std::enable_shared_from_this<ModuleLoader> {
public:
    ModuleLoader() = default;
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;
    // Unloads the plug-ins in reverse order of loading.
    ~ModuleLoader();

    // Guards every loader's module list and manager registrations.
    static std::recursive_mutex sModuleLoaderMutex;

    // Loads every ".mmp" file of `folder` (absolute), in name order. A plug-in that fails is logged
    // (CRITICAL) and left out; the others load. Returns the number loaded.
    size_t loadModules(const std::string& folder);
    // Loads one plug-in by absolute path; false with `error` set.
    bool loadModule(const std::string& path, std::string& error);

    std::vector<LoadedModule*>& editModules() { return mModuleView; }
    // A new module of a loaded plug-in (owned by the caller), or null (logged).
    static MigrationModuleInterface* InstanciateMigrationModule(LoadedModule* module);

    // The file name of the plug-in that made module ("libFerrygate.mmp"); empty when unknown.
    std::string getModuleName(const MigrationModuleInterface* module) const;

    void addManager(MigrationManager* manager);
    void removeManager(MigrationManager* manager);
    size_t getManagerCount() const;

    // A new manager of type T over one module of each loaded plug-in, registered with the loader;
    // owned by the caller. T is constructed from (pgPool, httpPool, modules, loader, current
    // versions) and takes ownership of the modules.
    template <class T>
    T* createMigrationManager(kx::pg::kxPostgreConnectionPool* pgPool,
                              kx::http::HttpConnectionPool* httpPool);

private:
    std::vector<std::unique_ptr<LoadedModule>> mModules;  // in loading order
    std::vector<LoadedModule*> mModuleView;               // the same, for editModules
    std::vector<MigrationManager*> mManagers;             // registered, not owned
    std::vector<std::pair<const MigrationModuleInterface*, std::string>> mInstanceNames;  // by instance
};

// The process's loader (shared with every manager). Null loader when the core is not started.
class ModuleLoaderPointer {
public:
    ModuleLoaderPointer();
    explicit ModuleLoaderPointer(std::shared_ptr<ModuleLoader> loader) : mLoader(std::move(loader)) {}
    ModuleLoader* operator->() const { return mLoader.get(); }
    ModuleLoader* get() const { return mLoader.get(); }
    explicit operator bool() const { return mLoader != nullptr; }

private:
    std::shared_ptr<ModuleLoader> mLoader;
};

// Starts the core: the process's loader, which loads the plug-ins of
// GetMigrationModuleFolder(configured) when the first ModuleLoaderPointer is made. Counted: only the
// first start and the last stop act.
void StartMigrationCore(const std::string& configuredFolder);
void StopMigrationCore();
// Replaces the configured folder (the "migration"/"pluginfolder" setting) until the plug-ins are
// loaded; false once they are.
bool SetMigrationModuleFolder(const std::string& configuredFolder);

// The ".mmp" files of `folder` (made absolute from the current folder), sorted by name.
std::vector<std::string> FindMigrationModules(const std::string& folder);

// The folder plug-ins are searched in: `configuredFolder` made absolute when not empty (the
// "migration"/"pluginfolder" setting), else the folder of libmigrationCore itself.
std::string GetMigrationModuleFolder(const std::string& configuredFolder);

template <class T>
T* ModuleLoader::createMigrationManager(kx::pg::kxPostgreConnectionPool* pgPool,
                                        kx::http::HttpConnectionPool* httpPool) {
    std::lock_guard<std::recursive_mutex> lock(sModuleLoaderMutex);
    std::vector<MigrationModuleInterface*> instances;
    for (LoadedModule* module : editModules()) {
        if (MigrationModuleInterface* instance = InstanciateMigrationModule(module)) {
            instances.push_back(instance);
            mInstanceNames.emplace_back(instance, module->getPath().substr(module->getPath().rfind('/') + 1));
        }
    }
    T* manager = new T(pgPool, httpPool, instances, *this, GetCurrentVersionDescriptor());
    addManager(manager);
    return manager;
}

}  // namespace tq::migration
