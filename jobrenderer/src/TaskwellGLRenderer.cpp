/*
 * Starts and stops the job renderer for a process and registers its export solvers with the
 * worker. Starts and stops are counted by one shared counter, and only a call the counter answers
 * with true does the work. Such a start first settles the resources folder, since without one it
 * undoes itself and fails; then it starts the libraries, probes OpenGL if asked, fills the
 * caller's capabilities map and registers the solvers and resources. Raster and vector export
 * depend on the outcome of the OpenGL probe, geometric export does not. The stop takes things down
 * in the opposite order.
 */
#include "jobrenderer/TaskwellGLRenderer.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "jobrenderer/geomexport/TaskwellSolverGeometricExport.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "jobrenderer/solvers/TaskwellSolverRasterExport.h"
#include "jobrenderer/solvers/TaskwellSolverVectorialExport.h"
#include "jobs/TaskwellWorker.h"
#include "kxAnnotation/kxAnnotationLibrary.h"
#include "kxImgDrivers.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxOpenCL/kxOpenCL.h"
#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSvgExt.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSoftwareVersion.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystem.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxVulkanConfiguration.h"
#include "rendering/library/kxRenderingLibrary.h"
#include "streaming/geometry/zqGeometryManager.h"

KX_DEFINE_LIBRARY_VERSION(TaskwellGLRenderer::Version, 4, 1, 24, 7186, "9a016eff14406b1e", 2026, 2)

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

// Shared by initialize and terminate. A start that fails has already given its count back, so only
// starts that returned true are to be matched by a terminate.
kx::impl::LibInitCounter sLibraryCounter("taskwellglrenderer", true);

void startLibraries() {
    kx::initializeKxSceneGraph();
    kx::initializeKxAnnotationLibrary(false);
    kx::initializeKxMeshLibrary();
    kx::initializeKxMeshDrivers();
    kx::initializeKxImgDrivers();
    kx::initializeVrmlMeshDrivers();
    kx::initializeFBXLibrary();
    kx::initializeKxRendering();
    kx::opencl::initializeOpenCLLibrary();
    kx::svg::initializeKxSvgExt();
}

// The exact reverse of startLibraries: a library added there belongs at the mirrored place here,
// so that it ends before those started ahead of it.
void stopLibraries() {
    kx::svg::terminateKxSvgExt();
    kx::opencl::finalizeOpenCLLibrary();
    kx::terminateKxRendering();
    kx::terminateFBXLibrary();
    kx::terminateVrmlMeshDrivers();
    kx::terminateKxImgDrivers();
    kx::terminateKxMeshDrivers();
    kx::terminateKxMeshLibrary();
    kx::terminateKxAnnotationLibrary();
    kx::terminateKxSceneGraph();
}

// The folder of the file this module was loaded from; empty when unknown.
std::string moduleFolder() {
    Dl_info info;
    // The address of a function defined in this module leads dladdr to the file it was loaded
    // from; a result of 0 means that no loaded file matched.
    if (dladdr(reinterpret_cast<void*>(&getVersionTaskwellGLRenderer), &info) == 0 ||
        info.dli_fname == nullptr)
        return std::string();
    return kx::kxDirUtils::ExtractFolder(kx::kxDirUtils::GetAbsolutePathUtf8(info.dli_fname, std::string()));
}

// The resources folder: the module's own, else the environment's, else the one given; empty (after
// one CRITICAL line naming what each place lacks) when none holds the shader catalogs.
std::string chooseResourcesFolder(const std::string& given) {
    // getenv returns null for an unset variable, and a std::string cannot be built from null,
    // hence the empty string passed below.
    const char* variable = std::getenv(tq::solvers::kResourcesFolderVariable);
    std::vector<std::string> missing;
    const std::string folder = tq::solvers::findResourcesFolder(
        tq::solvers::resourcesFolderCandidates(moduleFolder(), variable != nullptr ? variable : "", given),
        missing);
    if (folder.empty()) {
        std::string places;
        // The separator goes before each path but the first: "a" and "b" give "a, b".
        for (const std::string& path : missing) places += (places.empty() ? "" : ", ") + path;
        KX_LOG_CRITICAL(nullptr)
            << "Missing shader catalog " << (places.empty() ? "(no resources folder)" : places)
            << ": the job renderer registers no solver (set " << tq::solvers::kResourcesFolderVariable
            << " to a resources folder filled by jobrenderer/install-resources.sh <folder>)";
    }
    return folder;
}

// OpenGL 3.0 or newer (major version compared) with hardware instancing.
bool glConfigurationSuffices(const Map& configuration, const kx::kxGLConfiguration& gl) {
    auto version = configuration.find("version");
    if (version == configuration.end()) return false;
    // With only the major version compared, 3.3 counts as equal and 4.6 as newer, while 2.1 is
    // refused.
    const int outcome = kx::kxStringUtils::compareSoftwareVersion(version->second.toString(), "3.0", 1);
    if (outcome != kx::kxStringUtils::VersionEqual && outcome != kx::kxStringUtils::VersionNewer)
        return false;
    return zq::zqGeometryManager::IsHardwareInstancingSupported(gl);
}

// The headless context's judgement and report entries; the context is released before the EGL
// report so that the report never terminates a display a context of this call holds.
void probeOpenGL(bool registerSolvers, Map* capabilities, bool fullReport) {
    // Declared outside the block to outlive the context. If the context fails to initialize it
    // stays a default variant, and the "OpenGL" entry is still written.
    kx::kxVariant report;
    {
        auto context = std::make_unique<tq::solvers::HeadlessGLContext>();
        context->setContextOptions(0, false);
        if (context->initialize(256, 256, false)) {
            tq::solvers::pinGLDrivers();
            Map configuration;
            context->getGLConfiguration().toVariantMap(configuration);
            report = kx::kxVariant(configuration);
            // The configuration is judged only when solvers are wanted; otherwise it is merely
            // reported. Raster and vector export are registered together or not at all, and a
            // context that fails to initialize registers neither.
            if (registerSolvers && !glConfigurationSuffices(configuration, context->getGLConfiguration())) {
                KX_LOG_WARNING(nullptr)
                    << "Insufficient OpenGL capabilities, disabling export2draster and export2dvecto support";
            } else if (registerSolvers) {
                tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_RasterExport,
                                                   tq::solvers::createRasterExportSolver);
                tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_VectorExport,
                                                   tq::solvers::createVectorialExportSolver);
            }
            context->release();
        }
    }
    // A null map is allowed: the registration above has been done by then, and only the report is
    // skipped.
    if (capabilities == nullptr) return;
    if (fullReport) tq::solvers::HeadlessGLContext::reportEGLCapabilities(*capabilities);
    (*capabilities)["OpenGL"] = report;
}

}  // namespace

extern "C" {

const char* getVersionTaskwellGLRenderer() {
    return TaskwellGLRenderer::Version::GetDescStringMajorMinorReleaseRevision(true, true);
}

bool initializeTaskwellGLRenderer(const std::string& resourcesFolder, bool registerSolvers,
                                  bool createGLContext, Map* capabilities, bool fullReport) {
    // A repeated start returns here, so its arguments have no effect: no solver is registered and
    // the capabilities map is left unfilled.
    if (!sLibraryCounter.incrementInitCounter()) return true;
    kx::initializeKxSystem(kx::InitTypeLibrary, false);
    const std::string resources = chooseResourcesFolder(resourcesFolder);
    // Only the system library and the count have been taken so far, so these two are all there is
    // to undo; stopLibraries must not run here.
    if (resources.empty()) {
        kx::terminateKxSystem();
        sLibraryCounter.decrementInitCounter();
        return false;
    }
    kx::RegisterSoftwareVersionInfoForStream(
        kx::SoftwareVersionInfoForStream::Create<TaskwellGLRenderer::Version>("TaskwellGLRenderer"));
    startLibraries();
    // Without a context, raster and vector export stay unregistered even if registerSolvers is
    // true, and the map gets no "OpenGL" entry.
    if (createGLContext) probeOpenGL(registerSolvers, capabilities, fullReport);
    if (capabilities != nullptr && fullReport) {
        (*capabilities)["OpenCL"] = kx::opencl::kxCLConfiguration().toVariant();
        kx::kxVariant& vulkan = (*capabilities)["Vulkan"];
        // The lookup above creates the entry if it is absent, and editMap needs it to hold a map.
        // A map the caller already put there is kept and added to.
        if (!vulkan.isMap()) vulkan = kx::kxVariant(Map());
        kx::kxVulkanConfiguration::GetVulkanConfiguration(*vulkan.editMap());
    }
    if (registerSolvers)
        tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_GeometricExport,
                                           tq::solvers::createGeometricExportSolver);
    // Reached only once the start can no longer fail, so a refused start leaves the resources
    // folder setting untouched.
    tq::solvers::setResourcesFolder(resources);
    tq::solvers::registerGLRendererResources();
    return true;
}

bool terminateTaskwellGLRenderer() {
    // True is returned whether or not this call stops anything, so the result does not tell a
    // caller that the libraries are down.
    if (!sLibraryCounter.decrementInitCounter()) return true;
    // The resources were registered last and go first, while the libraries still run; the system
    // library, started first, ends last.
    tq::solvers::unregisterGLRendererResources();
    stopLibraries();
    kx::terminateKxSystem();
    return true;
}

}  // extern "C"
