#include "migrationCore/ModuleLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"

namespace tq::migration {

namespace {

std::string lastDlError() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

template <class Entry>
Entry resolve(void* handle, const char* name) {
    dlerror();
    return reinterpret_cast<Entry>(dlsym(handle, name));
}

// What an exception out of a plug-in says.
std::string exceptionText(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return std::string("exception: ") + error.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void ModuleDeleter::operator()(MigrationModuleInterface* module) const {
    try {
        delete module;
    } catch (...) {
        KX_LOG_WARNING("migration") << "A migration module threw from its destructor";
    }
}

ModuleLoaderPointer ModuleLoader::load(const std::string& path, std::string& error) {
    const std::string prefix = "Fail to load migration module '" + path + "': ";
    if (path.empty() || path.front() != '/') {
        error = prefix + "the path is not absolute";
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = prefix + lastDlError();
        return nullptr;
    }
    ModuleLoaderPointer loader(new ModuleLoader());
    loader->mPath = path;
    loader->mHandle = handle;
    // The interface identifier first: nothing else of a foreign library is looked up or called.
    auto getVersion = resolve<GetModuleVersionFn>(handle, kGetModuleVersionSymbol);
    if (getVersion == nullptr) {
        error = prefix + "no " + kGetModuleVersionSymbol + " entry point";
        return nullptr;
    }
    std::string version;
    try {
        const char* text = getVersion();
        version = text != nullptr ? text : "";
    } catch (...) {
        error = prefix + kGetModuleVersionSymbol + " threw an " + exceptionText(std::current_exception());
        return nullptr;
    }
    if (version != kMigrationModuleInterfaceId) {
        error = prefix + "interface identifier '" + version.substr(0, 64) + "' instead of '" +
                kMigrationModuleInterfaceId + "'";
        return nullptr;
    }
    auto initialize = resolve<InitializeMigrationModuleFn>(handle, kInitializeMigrationModuleSymbol);
    auto finalize = resolve<FinalizeMigrationModuleFn>(handle, kFinalizeMigrationModuleSymbol);
    auto instanciate = resolve<InstanciateMigrationModuleFn>(handle, kInstanciateMigrationModuleSymbol);
    for (const auto& [entry, name] :
         {std::pair<bool, const char*>{initialize != nullptr, kInitializeMigrationModuleSymbol},
          {finalize != nullptr, kFinalizeMigrationModuleSymbol},
          {instanciate != nullptr, kInstanciateMigrationModuleSymbol}}) {
        if (!entry) {
            error = prefix + "no " + name + " entry point";
            return nullptr;
        }
    }
    bool initialized = false;
    try {
        initialized = initialize();
    } catch (...) {
        error = prefix + kInitializeMigrationModuleSymbol + " threw an " +
                exceptionText(std::current_exception());
        // A throwing initialisation may have registered part of its state: finalise as for a success.
        loader->mFinalize = finalize;
        return nullptr;
    }
    loader->mFinalize = finalize;
    if (!initialized) {
        error = prefix + kInitializeMigrationModuleSymbol + " failed";
        return nullptr;
    }
    loader->mInstanciate = instanciate;
    return loader;
}

ModuleLoader::~ModuleLoader() {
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

ModulePointer ModuleLoader::instantiate(std::string& error) {
    MigrationModuleInterface* module = nullptr;
    try {
        module = mInstanciate != nullptr ? mInstanciate() : nullptr;
    } catch (...) {
        error = "Fail to create a module of '" + mPath + "': " + kInstanciateMigrationModuleSymbol +
                " threw an " + exceptionText(std::current_exception());
        return ModulePointer();
    }
    if (module == nullptr) {
        error = "Fail to create a module of '" + mPath + "': no module returned";
        return ModulePointer();
    }
    return ModulePointer(module, ModuleDeleter(shared_from_this()));
}

std::vector<std::string> FindMigrationModules(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code code;
    const std::filesystem::path root = std::filesystem::absolute(folder, code);
    if (code) return paths;
    for (std::filesystem::directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        if (it->path().extension() == ".mmp" && it->is_regular_file(code)) {
            paths.push_back(it->path().lexically_normal().string());
        }
    }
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
    if (dladdr(reinterpret_cast<void*>(&FindMigrationModules), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return kx::kxDirUtils::ExtractFolder(kx::kxDirUtils::GetAbsolutePathUtf8(info.dli_fname, std::string()));
}

}  // namespace tq::migration
