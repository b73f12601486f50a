#include "jobrenderer/resources/GLRendererResources.h"

#include "GLRendererResourcesData.h"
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

std::vector<std::string> getEmbeddedResourceNames() { return {data::kNames, data::kNames + data::kCount}; }

}  // namespace solvers
}  // namespace tq
