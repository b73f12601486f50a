/*
 * Finds the OpenGL renderer plug-in, opens it with dlopen, checks its version and initialises it
 * at most once per load attempt. The load fills file-level state (handle, entry points, hardware
 * report) that the report merge reads and the shutdown tears down. A folder override has to be set
 * before the load, and reports are worth merging after it. A load that fails is logged and leaves
 * the process running without the plug-in.
 */
#include "jobs/TaskwellGLLoader.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "TaskwellGLState.h"
#include "jobs/TaskwellVersion.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"

namespace tq {

namespace {

// Process-wide loader state (main thread only).
bool sPluginLoadAttempted = false;  // the first call happened; later ones return
bool sOpenGLRequested = false;      // provider of that call was not None
void* sPluginHandle = nullptr;      // dlopen result, closed by the library stop (stays mapped)
GetVersionTaskwellGLRendererFn sGetVersionEntry = nullptr;
InitializeTaskwellGLRendererFn sInitializeEntry = nullptr;
TerminateTaskwellGLRendererFn sTerminateEntry = nullptr;
bool sPluginInitialized = false;                  // the initialize entry was called, not yet the terminate
kx::kxVariant::kxVariantMapImpl sHardwareReport;  // the plug-in's reports, by key
std::string sPluginFolder;                        // configured folder, empty: libTaskwell's

// The version is part of the file name, so a plug-in installed under another version's name is not
// picked up at all. The string comparison after loading covers a file whose name matches but whose
// content does not.
std::string pluginFileName() {
    return std::string("lib") + "TaskwellGLRenderer" + ".so." +
           Taskwell::Version::GetDescStringMajorMinorReleaseRevision(false, false);
}

// The folder of the library that holds this code.
std::string ownFolder() {
    // Unlike most C calls, dladdr returns 0 on failure. An empty string then tells the caller that
    // the folder is unknown.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&GetLoadedGLImplementation), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::string();
    }
    // dli_fname can be relative, depending on how the library was loaded, so it is made absolute
    // before the file name is cut off.
    return kx::kxDirUtils::ExtractFolder(kx::kxDirUtils::GetAbsolutePathUtf8(info.dli_fname, std::string()));
}

// Values already in target win; source just fills gaps, descending where both sides hold a map.
// For example, target {OpenGL: {gpu: A}} and source {OpenGL: {gpu: B, version: 4}} give {OpenGL:
// {gpu: A, version: 4}}. If one side is a map and the other is not, target's value stays.
void mergeMissing(kx::kxVariant::kxVariantMapImpl& target, const kx::kxVariant::kxVariantMapImpl& source) {
    for (const auto& entry : source) {
        auto found = target.find(entry.first);
        if (found == target.end()) {
            target.emplace(entry.first, entry.second);
        } else if (found->second.isMap() && entry.second.isMap()) {
            mergeMissing(*found->second.editMap(), *entry.second.toMap());
        }
    }
}

}  // namespace

// The match is exact and case-sensitive: "Mesa" or an empty text gives None, the same as "none".
OpenGLProvider OpenGLProviderFromString(const std::string& text) {
    if (text == "system") return System;
    if (text == "mesa") return Mesa;
    return None;
}

std::string OpenGLProviderToString(const OpenGLProvider& provider) {
    if (provider == None) return "none";
    if (provider == Mesa) return "mesa";
    return "system";
}

// Call this before loadTaskwellGLImplementation: the load computes its path once, so a later
// change does not move the plug-in. An empty folder goes back to the folder of this library.
void SetTaskwellGLPluginFolder(const std::string& folder) { sPluginFolder = folder; }

std::string GetTaskwellGLPluginPath() {
    const std::string folder = sPluginFolder.empty()
                                   ? ownFolder()
                                   : kx::kxDirUtils::GetAbsolutePathUtf8(sPluginFolder, std::string());
    return kx::kxDirUtils::JoinPath(folder, pluginFileName());
}

// On failure entry is left null and the result is false, so callers can stop at the first missing
// symbol.
template <class Entry>
bool resolveTaskwellGLEntry(void* handle, const char* name, Entry& entry) {
    // Clears any older error, so that the text read after dlsym belongs to this lookup.
    dlerror();
    entry = reinterpret_cast<Entry>(dlsym(handle, name));
    if (entry != nullptr) return true;
    const char* reason = dlerror();
    KX_LOG_DEBUG("taskwell") << "Failed to resolve proc address to '" << name << "' error "
                             << (reason != nullptr ? reason : "unknown");
    return false;
}

// The template's body lives in this source file, so code that sees just its declaration links
// against these instantiations. An entry type used from elsewhere needs its own line here.
template bool resolveTaskwellGLEntry(void*, const char*, GetVersionTaskwellGLRendererFn&);
template bool resolveTaskwellGLEntry(void*, const char*, InitializeTaskwellGLRendererFn&);
template bool resolveTaskwellGLEntry(void*, const char*, TerminateTaskwellGLRendererFn&);

// The first call decides: later calls return at once, even with another provider or usage, and
// even if the first one failed. After a failed symbol or version check the handle stays open for
// shutDownTaskwellGLPlugin to close.
void loadTaskwellGLImplementation(OpenGLProvider provider, const std::string& resourcesFolder,
                                  TaskwellGLUsage usage) {
    if (sPluginLoadAttempted) return;
    sPluginLoadAttempted = true;
    sOpenGLRequested = provider != None;
    const std::string path = GetTaskwellGLPluginPath();
    dlerror();
    // Kept mapped to the end of the process: the plug-in's one-time blocks stay reachable from its
    // data (a leak check at exit would find them unreachable and unnamed in an unloaded module), and
    // the solver factories it registered, which the worker's registry keeps, stay callable.
    sPluginHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
    if (sPluginHandle == nullptr) {
        const char* reason = dlerror();
        KX_LOG_CRITICAL(nullptr) << "Failed to load the 2D export module '" << path << "' "
                                 << (reason != nullptr ? reason : std::strerror(errno));
        return;
    }
    if (!resolveTaskwellGLEntry(sPluginHandle, "getVersionTaskwellGLRenderer", sGetVersionEntry) ||
        !resolveTaskwellGLEntry(sPluginHandle, "initializeTaskwellGLRenderer", sInitializeEntry) ||
        !resolveTaskwellGLEntry(sPluginHandle, "terminateTaskwellGLRenderer", sTerminateEntry)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to resolve symbols from the 2D export module at runtime";
        return;
    }
    // The version must match exactly before the initialize entry is called, because that call
    // relies on both sides agreeing on its signature and on the report's map type.
    const char* version = sGetVersionEntry();
    const char* expected = Taskwell::Version::GetDescStringMajorMinorReleaseRevision(true, true);
    if (version == nullptr || std::strcmp(version, expected) != 0) {
        KX_LOG_CRITICAL(nullptr) << "Fail to load "
                                 << "TaskwellGLRenderer"
                                 << " wrong version, got '" << (version != nullptr ? version : "NULL")
                                 << "' expected '" << expected << "'";
        return;
    }
    // SystemInfo passes false, the report and a final true; Worker passes true, no report and
    // false; other usages pass true, the report and false. In a worker the hardware report
    // therefore stays empty.
    sInitializeEntry(resourcesFolder, usage != SystemInfo, sOpenGLRequested,
                     usage == Worker ? nullptr : &sHardwareReport, usage == SystemInfo);
    sPluginInitialized = true;
}

// Without an initialised plug-in there is nothing to merge and report comes back unchanged.
void CompleteHwReportWithTaskwellSolverInfo(kx::kxVariant::kxVariantMapImpl& report) {
    mergeMissing(report, sHardwareReport);
}

// The result is fixed and does not depend on a plug-in being loaded. ownFolder also uses this
// function's address to locate the library, so it has to stay defined in the same module.
int GetLoadedGLImplementation() { return 3; }

namespace impl {

void shutDownTaskwellGLPlugin() {
    // A plug-in that was opened but rejected has a handle and no initialisation, so it skips the
    // terminate entry and is just closed. The report is emptied first, while the plug-in that
    // filled it is still initialised. Resetting the flag and the handle makes a second call do
    // nothing.
    if (sPluginInitialized) {
        sHardwareReport.clear();
        sTerminateEntry();
        sPluginInitialized = false;
    }
    if (sPluginHandle != nullptr) {
        dlclose(sPluginHandle);
        sPluginHandle = nullptr;
    }
}

}  // namespace impl
}  // namespace tq
