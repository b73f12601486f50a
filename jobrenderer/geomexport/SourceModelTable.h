#pragma once
// The source-model table of one output: per source-model build id (never 0) the geometry of the
// source model and the instance nodes of the exported scene that show it, in creation order. Filled
// with instances by the instantiation, with geometry by the 3D data step.

#include <cstdint>
#include <list>
#include <map>

#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"

namespace geomexport {

struct SourceModelEntry {
    kx::kxPointer<kx::kxNode> geometry;
    std::list<kx::kxPointer<kx::kxNode>> instances;
};
using SourceModelTable = std::map<int32_t, SourceModelEntry>;

}  // namespace geomexport
