#pragma once
// Loader of the job renderer plug-in (libTaskwellGLRenderer.so.<four-part version>), opened once per
// process with dlopen by absolute path: from the folder set with SetTaskwellGLPluginFolder (the tool's
// configuration names it), else from the folder of libTaskwell itself. A bare name would let the
// loader's search path (LD_LIBRARY_PATH) choose the code that runs. The plug-in stays mapped to the
// end of the process: the library stop calls its terminate entry (which stops the plug-in's libraries)
// and closes the handle, but its code, its solver factories and its one-time state remain; a later
// load in the process does nothing.
//
// The three entries are plain C symbols: "getVersionTaskwellGLRenderer", "initializeTaskwellGLRenderer"
// and "terminateTaskwellGLRenderer". A plug-in whose version text differs from
// Taskwell::Version::GetDescStringMajorMinorReleaseRevision(true, true) is refused. Every failure is
// logged CRITICAL and only shows as solvers missing. Main thread only, before any worker thread.

#include <string>

#include "kxSystem/kxVariant.h"

namespace tq {

enum OpenGLProvider : uint32_t { None = 0, System = 1, Mesa = 2 };

enum TaskwellGLUsage : uint32_t {
    SystemInfo = 0,  // full hardware report, no solver
    Solver = 1,      // solvers and the OpenGL report (scheduler)
    Worker = 2,      // solvers only (one job)
};

using GetVersionTaskwellGLRendererFn = const char* (*)();
using InitializeTaskwellGLRendererFn = bool (*)(const std::string& resourcesFolder, bool registerSolvers,
                                                bool withOpenGL,
                                                kx::kxVariant::kxVariantMapImpl* hardwareReport,
                                                bool fullHardwareReport);
using TerminateTaskwellGLRendererFn = bool (*)();

// "system" and "mesa" exactly; everything else None.
OpenGLProvider OpenGLProviderFromString(const std::string& text);
// None "none", Mesa "mesa", anything else "system".
std::string OpenGLProviderToString(const OpenGLProvider& provider);

// The folder the plug-in is opened from; empty: the folder of libTaskwell. Before the load.
void SetTaskwellGLPluginFolder(const std::string& folder);
// The absolute path the loader opens.
std::string GetTaskwellGLPluginPath();

void loadTaskwellGLImplementation(OpenGLProvider provider, const std::string& resourcesFolder,
                                  TaskwellGLUsage usage);
// Adds the plug-in's report entries that report lacks (existing keys stay).
void CompleteHwReportWithTaskwellSolverInfo(kx::kxVariant::kxVariantMapImpl& report);
// Called back by the plug-in: always 3.
int GetLoadedGLImplementation();

template <class Entry>
bool resolveTaskwellGLEntry(void* handle, const char* name, Entry& entry);

}  // namespace tq
