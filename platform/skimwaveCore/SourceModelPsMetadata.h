#pragma once
// Product-structure facts of a source model, carried as scene metadata by the top node of its stored
// data (the node of its ".brreb" file; post-processing reads it back from there and drops the
// original product-structure information from its low-definition copies).
//
// Sub-part levels: a bit mask over the names of the product-structure levels:
//   "nogeometry" (no bit, alone), "geometry" 1, "root" 2, "body" 4, "assembly" 8, "part" 16,
//   "component" 32, "geometricset" 64, "geometryparent" 128.
//
// Stream record (GeometryDriverHelper.h framing; after the kxObject record), little-endian:
//   i32 sub-part level mask
//   i32 length + UTF-8 bytes  original product-structure information of the converted file (JSON
//                   text; empty once removed)
//   15 f32  oriented box: centre, axis 0, axis 1, axis 2, extents
//   f32 tessellation sag, f32 tessellation angle
//   u8 geometry cull mode (zqCullMode.h)
//   u32 entry count, then per entry (one per mesh of the converted scene, in scene order):
//     i32 length + bytes  name: the mesh's name, else that of its nearest named ancestor
//     u32 child position of the geometry that holds its triangles
//     u32 range count, then per range u32 first index, u32 index count
// Readers check every count against the bytes left. The stream factory is registered by
// zq::RegisterStreamingCoreFactories, which GeometryDriverHelper::loadData calls.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "kxSceneGraph/kxMetadataInterface.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxSpatial.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxVariant.h"
#include "wm4/Wm4Box3.h"

namespace zq {

// Registers the stream factories of the streaming core's scene objects (once per process).
void RegisterStreamingCoreFactories();

class SourceModelPsMetadata : public kx::kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 30;
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    struct IndexRange {
        uint32_t start = 0;
        uint32_t count = 0;
    };
    struct GeometryDataLocation {
        uint32_t childPos = 0;         // geometry of the saved node holding the triangles
        std::list<IndexRange> ranges;  // index runs in that geometry
    };
    struct Entry {
        std::string name;
        GeometryDataLocation location;
    };

    SourceModelPsMetadata();
    ~SourceModelPsMetadata() override;

    // One entry per mesh of root (depth-first, children in order) with its location; the sub-part
    // level mask becomes subGeometryLevel. False, with the entries emptied, for a null root or a
    // mesh without a location.
    bool initializeFromSceneGraph(kx::kxSpatial* root,
                                  const std::map<kx::kxTriMesh*, GeometryDataLocation>& locations,
                                  int32_t subGeometryLevel);
    void setOBB(const Wm4::Box3<float>& box) { mObb = box; }
    void setTesselationParameters(float sag, float angle) {
        mSag = sag;
        mAngle = angle;
    }
    void setGeometryCullMode(uint8_t mode) { mCullMode = mode; }
    void removeOriginalPsInfo() { originalPsInfo.clear(); }

    const Wm4::Box3<float>& getOBB() const { return mObb; }
    float getTesselationSag() const { return mSag; }
    float getTesselationAngle() const { return mAngle; }
    uint8_t getGeometryCullMode() const { return mCullMode; }
    int32_t getSubGeometryLevel() const { return subPartLevelMask; }
    const std::vector<Entry>& getEntries() const { return mEntries; }
    // Writable entries: their ranges follow the meshes when these are cleaned again.
    std::vector<Entry>& editEntries() { return mEntries; }

    bool Load(kx::kxBaseStream& stream) override;
    bool Save(kx::kxBaseStream& stream) const override;
    static kx::kxRttiInterface* Factory(kx::kxBaseStream& stream);

    // ORs the bits of a list of level names into mask (mask is set to 0 first). False, with mask
    // holding the bits read so far, when value is not a list of known names.
    static bool SubPartLevelMaskFromVariant(const kx::kxVariant& value, int32_t& mask);

    // The converted geometry back in the form of its source: a new node (named after meshes' first
    // parent) holding one mesh per entry, named as the entry, with the entry's triangles of
    // meshes[childPos] over the vertices they use (compacted), in the source mesh's material. The
    // source meshes are not changed. False, out unchanged, when there is no entry, an entry names a
    // mesh that is not there, a range leaves its mesh's indices or an index its vertices.
    bool rebuildOriginalPs(const std::vector<kx::kxTriMesh*>& meshes, kx::kxPointer<kx::kxNode>& out) const;

    int32_t subPartLevelMask = 0;
    std::string originalPsInfo;  // JSON text, empty once removed

private:
    Wm4::Box3<float> mObb;        // oriented box of the source model
    float mSag = 0.0f;            // tessellation maximum sag
    float mAngle = 0.0f;          // tessellation maximum angle
    uint8_t mCullMode = 0;        // zq::CullMode
    std::vector<Entry> mEntries;  // per mesh of the converted scene
};

}  // namespace zq
