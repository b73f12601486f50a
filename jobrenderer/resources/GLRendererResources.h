#pragma once
// The plug-in's embedded shader sources and its resources folder.
//
// The sources are registered with the process's resource registry under "#/<path>" (the names the
// shader catalogs use); registration is counted, the first register and the last unregister act.

#include <cstddef>
#include <string>
#include <vector>

namespace tq {
namespace solvers {

void registerGLRendererResources();
void unregisterGLRendererResources();

// The folder given to the first initialisation; empty before.
const std::string& getResourcesFolder();
void setResourcesFolder(const std::string& folder);

// The shader catalogs the plug-in needs in <resources folder>/shaders_catalog/, in load order.
const std::vector<std::string>& getShaderCatalogNames();

// The embedded sources (for tests): names in registration order.
std::vector<std::string> getEmbeddedResourceNames();

}  // namespace solvers
}  // namespace tq
