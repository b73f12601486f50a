/*
 * Finds, opens, checks and closes the plug-in libraries and keeps the one loader that the process
 * shares. StartMigrationCore only makes an empty loader; the first ModuleLoaderPointer made
 * afterwards picks the folder, and loadModules passes each path found there to LoadedModule::load.
 * The process's loader, its folder setting and its loaded flag are used under sModuleLoaderMutex.
 * That mutex has to be recursive, since the pointer's constructor holds it while loadModule locks
 * it again. After StopMigrationCore the libraries stay open for as long as someone still shares
 * the loader.
 */
#include "migrationCore/ModuleLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLogObject.h"

namespace tq::migration {

namespace {

// dlerror hands out its message once and then returns null, so it is called a single time and the
// text is copied.
std::string lastDlError() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

template <class Entry>
Entry resolve(void* handle, const char* name) {
    // Drops the message of an earlier failure. A missing symbol comes back as null, which load
    // tests for each entry point.
    dlerror();
    return reinterpret_cast<Entry>(dlsym(handle, name));
}

// What an exception out of a plug-in says.
std::string exceptionText(std::exception_ptr thrown) {
    // An exception_ptr can only be looked into by throwing it again. The second handler takes what
    // does not derive from std::exception, such as a thrown int.
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return std::string("exception: ") + error.what();
    } catch (...) {
        return "unknown exception";
    }
}

kx::impl::LibInitCounter sCoreCounter("migrationCore", true);
std::shared_ptr<ModuleLoader> sProcessLoader;  // from the first start to the last stop
std::string sConfiguredFolder;                 // the plug-in folder setting, empty: the core's own
bool sModulesLoaded = false;                   // sProcessLoader has loaded its plug-ins

}  // namespace

std::recursive_mutex ModuleLoader::sModuleLoaderMutex;

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string& path, std::string& error) {
    const std::string prefix = "Fail to load migration module '" + path + "': ";
    if (path.empty() || path.front() != '/') {
        error = prefix + "the path is not absolute";
        return nullptr;
    }
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a migration.
    // RTLD_LOCAL keeps the entry points, which have the same names in each plug-in, from being
    // bound across plug-ins.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = prefix + lastDlError();
        return nullptr;
    }
    // From here on the object owns the handle: each early return destroys it and so closes the
    // library. mFinalize is still null, so a library that fails the checks is closed without being
    // finalised.
    std::unique_ptr<LoadedModule> loaded(new LoadedModule());
    loaded->mPath = path;
    loaded->mHandle = handle;
    // The interface identifier first: nothing else of a foreign library is looked up or called.
    auto getVersion = resolve<GetModuleVersionFn>(handle, kGetModuleVersionSymbol);
    if (getVersion == nullptr) {
        error = prefix + "no " + kGetModuleVersionSymbol + " entry point";
        return nullptr;
    }
    std::string version;
    try {
        const char* text = getVersion();
        // The identifier has 38 characters and fits uncut; the limit of 64 keeps a foreign text
        // short in the error message. A null result becomes an empty text and fails the
        // comparison.
        version = text != nullptr ? std::string(text).substr(0, 64) : "";
    } catch (...) {
        error = prefix + kGetModuleVersionSymbol + " threw an " + exceptionText(std::current_exception());
        return nullptr;
    }
    if (version != kMigrationModuleInterfaceId) {
        error = prefix + "interface identifier '" + version + "' instead of '" + kMigrationModuleInterfaceId +
                "'";
        return nullptr;
    }
    auto initialize = resolve<InitializeMigrationModuleFn>(handle, kInitializeMigrationModuleSymbol);
    auto finalize = resolve<FinalizeMigrationModuleFn>(handle, kFinalizeMigrationModuleSymbol);
    auto instanciate = resolve<InstanciateMigrationModuleFn>(handle, kInstanciateMigrationModuleSymbol);
    // Names the first missing entry point in the order initialise, finalise, instanciate, before
    // any of the three is called.
    const char* missing = initialize == nullptr    ? kInitializeMigrationModuleSymbol
                          : finalize == nullptr    ? kFinalizeMigrationModuleSymbol
                          : instanciate == nullptr ? kInstanciateMigrationModuleSymbol
                                                   : nullptr;
    if (missing != nullptr) {
        error = prefix + "no " + missing + " entry point";
        return nullptr;
    }
    bool initialized = false;
    try {
        initialized = initialize();
    } catch (...) {
        error = prefix + kInitializeMigrationModuleSymbol + " threw an " +
                exceptionText(std::current_exception());
    }
    // Finalised on unload even after a failed start, which may have registered part of its state.
    loaded->mFinalize = finalize;
    if (!initialized) {
        // A text already present describes the exception caught above; the plain message is for a
        // result of false.
        if (error.empty()) error = prefix + kInitializeMigrationModuleSymbol + " failed";
        return nullptr;
    }
    loaded->mInstanciate = instanciate;
    return loaded;
}

// The finaliser is code of the library, so it has to run before dlclose. An exception must not
// leave a destructor, as that would end the process; it is caught, logged and gone before the
// library is closed.
LoadedModule::~LoadedModule() {
    if (mFinalize != nullptr) {
        try {
            mFinalize();
        } catch (...) {
            KX_LOG_WARNING("migration")
                << "Migration module '" << mPath << "' threw from " << kFinalizeMigrationModuleSymbol;
        }
    }
    if (mHandle != nullptr) dlclose(mHandle);
}

MigrationModuleInterface* LoadedModule::instanciate(std::string& error) {
    MigrationModuleInterface* module = nullptr;
    try {
        module = mInstanciate != nullptr ? mInstanciate() : nullptr;
    } catch (...) {
        error = "Fail to create a module of '" + mPath + "': " + kInstanciateMigrationModuleSymbol +
                " threw an " + exceptionText(std::current_exception());
        return nullptr;
    }
    // The error is set exactly when null is returned, so InstanciateMigrationModule can log it
    // without a further test.
    if (module == nullptr) error = "Fail to create a module of '" + mPath + "': no module returned";
    return module;
}

// Does not take the manager off the loader's list; removeManager has to be called separately.
MigrationManager::~MigrationManager() = default;

ModuleLoader::~ModuleLoader() {
    while (!mModules.empty()) mModules.pop_back();
}

size_t ModuleLoader::loadModules(const std::string& folder) {
    size_t loaded = 0;
    for (const std::string& path : FindMigrationModules(folder)) {
        // A fresh text for each plug-in, because load treats a text that is already there as the
        // message of its own failure.
        std::string error;
        if (loadModule(path, error)) {
            ++loaded;
        } else {
            KX_LOG_CRITICAL("migration") << error;
        }
    }
    return loaded;
}

bool ModuleLoader::loadModule(const std::string& path, std::string& error) {
    std::unique_ptr<LoadedModule> module = LoadedModule::load(path, error);
    if (!module) return false;
    std::lock_guard<std::recursive_mutex> lock(sModuleLoaderMutex);
    // The plain pointer is taken before the move empties module. It stays valid when mModules
    // grows, as only the owning pointers are moved.
    mModuleView.push_back(module.get());
    mModules.push_back(std::move(module));
    return true;
}

MigrationModuleInterface* ModuleLoader::InstanciateMigrationModule(LoadedModule* module) {
    if (module == nullptr) return nullptr;
    std::string error;
    MigrationModuleInterface* instance = module->instanciate(error);
    if (instance == nullptr) KX_LOG_CRITICAL("migration") << error;
    return instance;
}

std::string ModuleLoader::getModuleName(const MigrationModuleInterface* module) const {
    std::lock_guard<std::recursive_mutex> lock(sModuleLoaderMutex);
    // The latest entry: an address may come back after its module was deleted.
    for (auto it = mInstanceNames.rbegin(); it != mInstanceNames.rend(); ++it) {
        if (it->first == module) return it->second;
    }
    return std::string();
}

void ModuleLoader::addManager(MigrationManager* manager) {
    std::lock_guard<std::recursive_mutex> lock(sModuleLoaderMutex);
    mManagers.push_back(manager);
}

void ModuleLoader::removeManager(MigrationManager* manager) {
    std::lock_guard<std::recursive_mutex> lock(sModuleLoaderMutex);
    // Removes every registration of the manager: added twice, it counts as two, and one call
    // brings that to zero. An unknown manager changes nothing.
    mManagers.erase(std::remove(mManagers.begin(), mManagers.end(), manager), mManagers.end());
}

size_t ModuleLoader::getManagerCount() const {
    std::lock_guard<std::recursive_mutex> lock(sModuleLoaderMutex);
    return mManagers.size();
}

ModuleLoaderPointer::ModuleLoaderPointer() {
    std::lock_guard<std::recursive_mutex> lock(ModuleLoader::sModuleLoaderMutex);
    if (sProcessLoader && !sModulesLoaded) {
        // Set before loading, so a failed search is not repeated by later pointers. A plug-in that
        // makes a ModuleLoaderPointer while it initialises gets past the recursive mutex, and
        // finds the flag set instead of starting a second load.
        sModulesLoaded = true;
        const std::string folder = GetMigrationModuleFolder(sConfiguredFolder);
        if (folder.empty()) {
            KX_LOG_CRITICAL("migration") << "Fail to find the migration module folder";
        } else {
            const size_t loaded = sProcessLoader->loadModules(folder);
            KX_LOG_DEBUG("migration") << "Loaded " << loaded << " migration modules from " << folder;
        }
    }
    mLoader = sProcessLoader;
}

void StartMigrationCore(const std::string& configuredFolder) {
    if (!sCoreCounter.incrementInitCounter()) return;
    std::lock_guard<std::recursive_mutex> lock(ModuleLoader::sModuleLoaderMutex);
    sProcessLoader = std::make_shared<ModuleLoader>();
    sConfiguredFolder = configuredFolder;
    sModulesLoaded = false;
}

bool SetMigrationModuleFolder(const std::string& configuredFolder) {
    std::lock_guard<std::recursive_mutex> lock(ModuleLoader::sModuleLoaderMutex);
    // A folder set before the first start is replaced by the argument of StartMigrationCore.
    if (sModulesLoaded) return false;
    sConfiguredFolder = configuredFolder;
    return true;
}

void StopMigrationCore() {
    if (!sCoreCounter.decrementInitCounter()) return;
    std::shared_ptr<ModuleLoader> loader;
    {
        std::lock_guard<std::recursive_mutex> lock(ModuleLoader::sModuleLoaderMutex);
        // Moves the reference out under the lock and lets it go at the end of the function, after
        // the lock is released. If it is the last one, the plug-ins' finalisers run without this
        // function holding the mutex.
        loader.swap(sProcessLoader);
        sModulesLoaded = false;
    }
    // Plug-ins unload here unless a manager still holds the loader.
}

std::vector<std::string> FindMigrationModules(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code code;
    const std::filesystem::path root = std::filesystem::absolute(folder, code);
    if (code) return paths;
    // The error code overloads do not throw. A missing folder gives an empty list, and an error on
    // the way ends the search with the paths found so far.
    for (std::filesystem::directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        // Kept apart from the loop's code, so an entry whose type cannot be read is skipped
        // without ending the search. A folder named "a.mmp" is skipped as well, and so is
        // "a.mmp.bak", whose extension is ".bak".
        std::error_code typeCode;
        if (it->path().extension() == ".mmp" && it->is_regular_file(typeCode)) {
            paths.push_back(it->path().lexically_normal().string());
        }
    }
    // Directory order is unspecified; sorting makes the loading order, and with it the order of a
    // manager's modules, repeatable. The comparison is by bytes, so "libB.mmp" comes before
    // "liba.mmp".
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string GetMigrationModuleFolder(const std::string& configuredFolder) {
    if (!configuredFolder.empty()) {
        std::error_code code;
        const std::filesystem::path folder = std::filesystem::absolute(configuredFolder, code);
        return code ? std::string() : folder.lexically_normal().string();
    }
    Dl_info info;
    // Asks the dynamic linker which library holds this function, which gives the path of the
    // library the code was loaded from.
    if (dladdr(reinterpret_cast<void*>(&FindMigrationModules), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return kx::kxDirUtils::ExtractFolder(kx::kxDirUtils::GetAbsolutePathUtf8(info.dli_fname, std::string()));
}

}  // namespace tq::migration
