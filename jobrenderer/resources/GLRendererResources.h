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

// The environment variable that may name a resources folder.
constexpr const char* kResourcesFolderVariable = "PERLANTH_RENDERER_RESOURCES";
// The resources folder of a module in moduleFolder: "<moduleFolder>/../share/vorlane-perlanth-cli/resources",
// where the build tree and an installed tree keep the catalogs of that very module.
std::string moduleResourcesFolder(const std::string& moduleFolder);
// The places looked in, in order: the module's resources folder, the variable's folder, the folder
// the caller gives (the system folder); empty entries are left out.
std::vector<std::string> resourcesFolderCandidates(const std::string& moduleFolder,
                                                   const std::string& variable, const std::string& given);
// The first candidate holding every catalog; empty when none does, and then missing holds, per
// candidate, the path of its first missing catalog.
std::string findResourcesFolder(const std::vector<std::string>& candidates,
                                std::vector<std::string>& missing);

// The embedded sources (for tests): names in registration order.
std::vector<std::string> getEmbeddedResourceNames();

}  // namespace solvers
}  // namespace tq
