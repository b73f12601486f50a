#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxSystem.h"
#include "kxXml.h"
#include "kxZipFileTools.h"

namespace {

// File name of the shared object that holds address.
std::string objectOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
    const std::string path = info.dli_fname;
    return path.substr(path.rfind('/') + 1);
}

template <class Function>
Function entry(void* module, const char* name) {
    return reinterpret_cast<Function>(dlsym(module, name));
}

// Two deliverables linked by the program and a module opened at run time share one base system: one
// log, one start-up count, one register of library versions.
TEST(SharedState, DeliverablesAndOpenedModulesSeeOneBaseSystem) {
    const int initial = kx::getKxSystemInitCount();
    kx::xml::initializeXmlLibrary();  // starts the base system, registers "libxml"
    kx::initializeZipFileTools();     // registers "libzip"
    kx::kxLog::createInstance(false);
    EXPECT_EQ(kx::getKxSystemInitCount(), initial + 1);

    void* module = dlopen(KX_SHARED_STATE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto logInstance = entry<const void* (*)()>(module, "kxSharedStateLogInstance");
    auto initCount = entry<int (*)()>(module, "kxSharedStateInitCount");
    auto start = entry<void (*)()>(module, "kxSharedStateStart");
    auto stop = entry<void (*)()>(module, "kxSharedStateStop");
    auto hasVersion = entry<bool (*)(const char*)>(module, "kxSharedStateHasVersion");
    ASSERT_TRUE(logInstance && initCount && start && stop && hasVersion);
    // Looked up from each of them, the log's instance pointer is the base system's own: none carries a
    // copy of the layer. (The program's own reference may be a copy relocation, which the process-wide
    // lookup finds.)
    const char* const logSymbol = "_ZN2kx5kxLog10msInstanceE";
    EXPECT_EQ(dlsym(RTLD_DEFAULT, logSymbol), static_cast<void*>(&kx::kxLog::msInstance));
    for (const char* library : {"libkxXml.so", "libkxZipFileTools.so"}) {
        void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << library;
        EXPECT_EQ(objectOf(dlsym(handle, logSymbol)), "libkxSystem.so") << library;
        dlclose(handle);
    }
    EXPECT_EQ(objectOf(dlsym(module, logSymbol)), "libkxSystem.so");

    EXPECT_EQ(logInstance(), kx::kxLog::msInstance);
    EXPECT_EQ(initCount(), initial + 1);
    start();
    EXPECT_EQ(kx::getKxSystemInitCount(), initial + 2);
    stop();
    EXPECT_EQ(initCount(), initial + 1);
    EXPECT_TRUE(hasVersion("libxml"));
    EXPECT_TRUE(hasVersion("libzip"));
    dlclose(module);

    kx::terminateZipFileTools();
    kx::xml::finalizeXmlLibrary();
    EXPECT_EQ(kx::getKxSystemInitCount(), initial);
    EXPECT_FALSE(kx::impl::GetThirdPartyLibVersionInfos().count("libzip"));
}

}  // namespace
