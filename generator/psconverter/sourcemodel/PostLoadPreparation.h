#pragma once
// Scene walks between the driver's load and the part-definition walk: private instance definitions,
// the file's unit, the model's box, the colour override, the flattening of transformations that are
// not rigid, and the unit conversion. The walks are iterative (a scene's depth comes from its file).
// A cancellation interface, when given, skips the remaining children once it reports cancellation.

#include <cstdint>
#include <list>
#include <string>

#include "base/kxCancelInterface.h"
#include "generator/psconverter/sourcemodel/MeshBaking.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxSpatial.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"

namespace kx {
class ConcurrentPool;
}

namespace tq {
namespace server {
namespace structure {

// Gives every node with instance metadata a definition of its own (same metadata, kind and
// sharing mode), so that no two instances share one.
void detachInstanceDefinitions(kx::kxSpatial* root, const kx::kxCancelInterfaceReadOnly* cancel);

// The unit code of a world-units factor (6 without metadata; 6 and "Unexpected unit factor" for a
// factor outside the unit windows).
uint32_t detectFileUnit(const kx::kxWorldUnitsMetaData* worldUnits, std::list<std::string>& warnings);
// The effective input unit: the declared one, or the detected one when declared is 6 (millimetre
// with "Fail to deduce input unit, default to millimeter" when neither says); a detected unit that
// contradicts a declared one gives "File unit does not match declared input unit".
uint32_t resolveInputUnit(const kx::kxSpatial* root, uint32_t declared, std::list<std::string>& warnings);

// Extends [min, max] by the world positions of the vertices the meshes' triangles use (indices
// beyond the vertex count are skipped), with the placements as loaded. A large mesh's indices are
// read in ranges on pool when one is given (outside its runs); the box is the same, bit for bit.
void computeWorldAabb(kx::kxSpatial* root, float min[3], float max[3],
                      const kx::kxCancelInterfaceReadOnly* cancel, kx::ConcurrentPool* pool = nullptr);

// "#RRGGBB" (first character ignored, hexadecimal pairs, parsing stops at the first other
// character; an odd count parses nothing) as three bytes.
void parseOverrideColor(const std::string& text, uint8_t rgb[3]);
// Gives every triangle mesh the material and marks it changed.
void applyMaterialStateToMeshes(kx::kxSpatial* root, kx::kxMaterialState* material,
                                const kx::kxCancelInterfaceReadOnly* cancel);

// Replaces transformations that are not rigid (mode 2: | |det| - 1 | > 1e-5; mode 3: all) by the
// accumulated placement, which meshes and external references take over; meshes are then baked by
// functor.bakeMeshes. Other modes change nothing.
void fixInvalidXForms(kx::kxSpatial* root, FixXFormFunctor& functor,
                      const kx::kxCancelInterfaceReadOnly* cancel);

// Multiplies every translation by functor.scale and lists the meshes' vertex buffers in functor.
void applyUnitScaleToTranslations(kx::kxSpatial* root, ApplyUnitScaleFunctor& functor,
                                  const kx::kxCancelInterfaceReadOnly* cancel);

// Names from the top node down to node joined by "/".
std::string getNodePath(const kx::kxSpatial* node);

}  // namespace structure
}  // namespace server
}  // namespace tq
