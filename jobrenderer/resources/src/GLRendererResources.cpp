/*
 * Registers the embedded shader sources under a counter and finds the folder that holds the shader
 * catalogs on disk. The search has two steps: resourcesFolderCandidates builds the ordered list,
 * then findResourcesFolder tests each entry against getShaderCatalogNames. Neither stores its
 * result; getResourcesFolder returns only what setResourcesFolder was given. The counter and the
 * stored folder are static and have no lock.
 */
#include "jobrenderer/resources/GLRendererResources.h"

#include "GLRendererResourcesData.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxResources.h"

namespace tq {
namespace solvers {

namespace {

namespace data = glrendererresources;

// Registrations not yet balanced; the plug-in's start and stop run on one thread.
uint32_t sResourceCounter = 0;

std::string& resourcesFolder() {
    static std::string sFolder;
    return sFolder;
}

}  // namespace

void registerGLRendererResources() {
    if (sResourceCounter++ != 0) return;
    kx::rc::impl::RegisterResources(data::kCount, data::kBlock, data::kNames, data::kDigests, data::kSizes,
                                    data::kOffsets);
}

void unregisterGLRendererResources() {
    // An unmatched call is ignored, which keeps the unsigned counter from wrapping round to a huge
    // value.
    if (sResourceCounter == 0) return;
    if (--sResourceCounter != 0) return;
    kx::rc::impl::UnRegisterResources(data::kCount, data::kBlock, data::kNames, data::kDigests, data::kSizes,
                                      data::kOffsets);
}

const std::string& getResourcesFolder() { return resourcesFolder(); }

void setResourcesFolder(const std::string& folder) { resourcesFolder() = folder; }

const std::vector<std::string>& getShaderCatalogNames() {
    static const std::vector<std::string> kNames = {"zqGraphics.json", "SolverShaders.json"};
    return kNames;
}

// Drops the last path component instead of appending "..", so "/opt/x/lib" gives
// "/opt/x/share/vorlane-perlanth-cli/resources". An empty input stays empty so that the candidate
// list leaves it out.
std::string moduleResourcesFolder(const std::string& moduleFolder) {
    if (moduleFolder.empty()) return std::string();
    return kx::kxDirUtils::JoinPath(kx::kxDirUtils::ExtractFolder(moduleFolder),
                                    "share/vorlane-perlanth-cli/resources");
}

std::vector<std::string> resourcesFolderCandidates(const std::string& moduleFolder,
                                                   const std::string& variable, const std::string& given) {
    std::vector<std::string> candidates;
    for (const std::string& folder : {moduleResourcesFolder(moduleFolder), variable, given}) {
        if (!folder.empty()) candidates.push_back(folder);
    }
    return candidates;
}

std::string findResourcesFolder(const std::vector<std::string>& candidates,
                                std::vector<std::string>& missing) {
    missing.clear();
    for (const std::string& folder : candidates) {
        const std::string catalogs = kx::kxDirUtils::JoinPath(folder, "shaders_catalog");
        std::string absent;
        for (const std::string& name : getShaderCatalogNames()) {
            const std::string path = kx::kxDirUtils::JoinPath(catalogs, name);
            if (!kx::kxDirUtils::FileExistsUtf8(path)) {
                absent = path;
                break;
            }
        }
        if (absent.empty()) {
            // Forgets the folders rejected earlier, so a successful search reports nothing
            // missing.
            missing.clear();
            return folder;
        }
        missing.push_back(absent);
    }
    return std::string();
}

std::vector<std::string> getEmbeddedResourceNames() { return {data::kNames, data::kNames + data::kCount}; }

}  // namespace solvers
}  // namespace tq
