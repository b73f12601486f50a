#pragma once
// The part-definition walk: turns a loaded scene graph into the part map (one definition per distinct
// part, child links per instance, node types, kind, metadata, annotations) and the source-model map
// (one source model per distinct pair of mesh buffers).

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "generator/psconverter/records/PsPartDefinition.h"
#include "generator/psconverter/sourcemodel/SourceModelIds.h"
#include "kxSceneGraph/kxSpatial.h"

namespace kx {
class kxInstanceDefId;
class kxIndexBuffer;
class kxVertexBuffer;
}  // namespace kx

namespace tq {
namespace server {
namespace structure {

// Deepest scene the walk accepts.
constexpr uint32_t kMaxSceneDepth = 1000;

struct PartDefinitionBuildContext {
    std::list<std::string>* warnings = nullptr;
    std::list<std::string>* errors = nullptr;  // receives the depth-limit failure
    std::string* rootDocId = nullptr;
    PsPartMap* partDefinitions = nullptr;
    SourceModelMap* sourceModels = nullptr;
    std::map<std::pair<const kx::kxVertexBuffer*, const kx::kxIndexBuffer*>, std::string> meshSourceModelIds;
    std::map<const kx::kxInstanceDefId*, std::string> definitionDocIds;
    bool unknownSpatialFound = false;  // met something that is neither a group nor a mesh
    bool extractLinkMetadata = false;  // the job's "extractlinkmetadata"
};

// Walks node's subtree (pre-order, children in index order; external references are not entered).
// parent is null for the top node, which becomes the Root part. False, with "Scene deeper than 1000
// levels" appended to the context's errors, for a deeper scene.
bool buildPartDefinitions(PartDefinitionBuildContext& context, kx::kxSpatial* node, PsPartDefinition* parent);

}  // namespace structure
}  // namespace server
}  // namespace tq
