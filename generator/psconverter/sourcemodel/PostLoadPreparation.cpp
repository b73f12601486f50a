/*
 * Rewrites and measures a loaded scene tree in place. The tree passes share walkScene, which calls
 * one callback on the way down and one on the way up; passes that depend on ancestors push a
 * placement in the first and pop it in the second. Flattening and unit scaling change only nodes
 * here and collect meshes or vertex buffers in the caller's functor for later work on the
 * vertices. Both overwrite local transformations, so a box measured after them can differ from
 * that of the tree as loaded.
 */
#include "generator/psconverter/sourcemodel/PostLoadPreparation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxHex.h"

namespace tq {
namespace server {
namespace structure {

namespace {

// Depth-first walk with an explicit stack: enter(node) before the children, leave(node) after.
template <class Enter, class Leave>
void walkScene(kx::kxSpatial* root, const kx::kxCancelInterfaceReadOnly* cancel, Enter enter, Leave leave) {
    if (root == nullptr) {
        return;
    }
    std::vector<std::pair<kx::kxSpatial*, int>> stack;
    enter(root);
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        kx::kxSpatial* node = stack.back().first;
        const kx::kxNode* group = kx::DynamicCast<kx::kxNode>(node);
        // next refers into the stack, so it must be advanced before emplace_back, which may move
        // the entries and leave the reference dangling.
        int& next = stack.back().second;
        // After a cancellation no further child is entered, but the loop still unwinds the path
        // and calls leave for each node on it. Each enter thus keeps its matching leave, on which
        // the callbacks' own stacks rely.
        if (group != nullptr && next < group->GetQuantity() &&
            !(cancel != nullptr && cancel->shouldCancel())) {
            kx::kxSpatial* child = group->GetChild(next++);
            if (child != nullptr) {
                enter(child);
                stack.emplace_back(child, 0);
            }
            continue;
        }
        leave(node);
        stack.pop_back();
    }
}

void nothing(kx::kxSpatial*) {}

// A private copy of the node's instance definition.
void detachDefinition(kx::kxInstanceMetaData& instance) {
    // instanceCount is not carried over, so the copy starts from its default. Metadata without a
    // definition gets a fresh one.
    kx::kxInstanceDefId* current = instance.getDefinition();
    kx::kxInstanceDefId* copy = new kx::kxInstanceDefId();
    if (current != nullptr) {
        copy->metadata = current->metadata;
        copy->kind = current->kind;
        copy->sharingMode = current->sharingMode;
    }
    instance.setDefinition(copy);
}

// Determinant of the linear part. An RS matrix keeps rotation and scale apart, so column c is
// first multiplied by scale c: a rotation with scale (2, 2, 2) gives 8, where the bare matrix
// would give 1.
float determinantOf(const kx::kxGenericTransformation<float>& t) {
    Wm4::Matrix3<float> m = t.GetMatrix();
    if (t.IsRSMatrix()) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m(r, c) *= t.GetScale()[c];
            }
        }
    }
    return m.Determinant();
}

}  // namespace

void detachInstanceDefinitions(kx::kxSpatial* root, const kx::kxCancelInterfaceReadOnly* cancel) {
    walkScene(
        root, cancel,
        [](kx::kxSpatial* node) {
            if (kx::kxInstanceMetaData* instance = node->getMetadata<kx::kxInstanceMetaData>()) {
                detachDefinition(*instance);
            }
        },
        nothing);
}

uint32_t detectFileUnit(const kx::kxWorldUnitsMetaData* worldUnits, std::list<std::string>& warnings) {
    if (worldUnits == nullptr) {
        return 6;
    }
    struct Window {
        double low, high;
        uint32_t unit;
    };
    // Bounds are inclusive and the windows do not overlap, so their order does not matter. A
    // factor of 0.001 gives code 0 and 0.0254 gives code 4; 0.005 lies in a gap and ends in the
    // warning and code 6.
    static const Window kWindows[] = {{0.0, 0.002, 0},   {0.009, 0.011, 1},   {0.099, 0.101, 2},
                                      {0.999, 1.001, 3}, {0.0244, 0.0264, 4}, {0.3038, 0.3058, 5}};
    const double factor = worldUnits->getFactor();
    for (const Window& window : kWindows) {
        if (factor >= window.low && factor <= window.high) {
            return window.unit;
        }
    }
    warnings.push_back("Unexpected unit factor");
    return 6;
}

uint32_t resolveInputUnit(const kx::kxSpatial* root, uint32_t declared, std::list<std::string>& warnings) {
    // Detection runs even when a unit is declared, so an odd factor is reported in either case.
    // Only the root's metadata is consulted.
    const uint32_t detected =
        detectFileUnit(root != nullptr ? root->getMetadata<kx::kxWorldUnitsMetaData>() : nullptr, warnings);
    // With declared 6 and a factor of 5.0 the list gets two warnings, the unexpected factor and
    // the failed deduction, and the result is 0.
    if (declared == 6) {
        if (detected == 6) {
            warnings.push_back("Fail to deduce input unit, default to millimeter");
            return 0;
        }
        return detected;
    }
    if (detected != 6 && detected != declared) {
        warnings.push_back("File unit does not match declared input unit");
    }
    return declared;
}

namespace {

// Indices from which a mesh's box is read on the pool.
constexpr size_t kSpreadIndicesFrom = size_t(1) << 16;

// The positions of a mesh's vertices, placed in the world.
struct WorldPositions {
    // data is borrowed and world refers into the caller's placement stack, so an instance must not
    // outlive the visit of its mesh.
    const unsigned char* data;
    size_t stride, offset;
    const kx::kxGenericTransformation<float>& world;
    bool identity;

    Wm4::Vector3<float> at(uint32_t index) const {
        float p[3];
        // memcpy reads the floats whatever the alignment that stride and offset give. The caller
        // must have checked index against the vertex count.
        std::memcpy(p, data + size_t(index) * stride + offset, sizeof(p));
        return identity
                   ? Wm4::Vector3<float>(p[0], p[1], p[2])
                   : Wm4::Vector3<float>(world.ApplyForward(Wm4::Vector3<float>(p[0], p[1], p[2]), true));
    }
};

// min and max take a point only when it is strictly beyond them, so the box of a run is that of
// the first point at each extreme; runs met in index order, each from infinite bounds, then give
// the serial box (a -0 and a +0 included, NaN never taken), and a vertex met twice changes nothing.
void extendInRanges(const WorldPositions& positions, const void* raw, bool wide, size_t count, uint32_t limit,
                    float min[3], float max[3], kx::ConcurrentPool& pool) {
    // Four ranges per thread, with step rounded up. For 8 threads and 65540 indices R is 32 and
    // step 2049, so the last range starts at 63519 and is cut at 65540.
    const size_t R = 4 * size_t(pool.getThreadCount());
    const size_t step = (count + R - 1) / R;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::array<float, 6>> boxes(R, {inf, inf, inf, -inf, -inf, -inf});
    kx::concurrent::MapIndices(
        uint32_t(R),
        [&](uint32_t r) {
            // Kept on the job's own stack: the boxes of neighbouring jobs share cache lines.
            std::array<float, 6> box = boxes[r];
            // Rounding step up can put the last ranges wholly past count; clamping both ends
            // leaves them empty instead of reading beyond the indices.
            const size_t end = std::min(count, (size_t(r) + 1) * step);
            for (size_t i = std::min(count, size_t(r) * step); i < end; ++i) {
                const uint32_t index = wide ? static_cast<const uint32_t*>(raw)[i]
                                            : uint32_t(static_cast<const uint16_t*>(raw)[i]);
                if (index >= limit) continue;
                const Wm4::Vector3<float> q = positions.at(index);
                for (int a = 0; a < 3; ++a) {
                    box[size_t(a)] = std::min(box[size_t(a)], q[a]);
                    box[size_t(a) + 3] = std::max(box[size_t(a) + 3], q[a]);
                }
            }
            boxes[r] = box;
        },
        &pool);
    // Merged on the calling thread in range order. A range that took no point still has its
    // infinite bounds and changes nothing.
    for (const std::array<float, 6>& box : boxes) {
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], box[size_t(a)]);
            max[a] = std::max(max[a], box[size_t(a) + 3]);
        }
    }
}

}  // namespace

void computeWorldAabb(kx::kxSpatial* root, float min[3], float max[3],
                      const kx::kxCancelInterfaceReadOnly* cancel, kx::ConcurrentPool* pool) {
    std::vector<kx::kxGenericTransformation<float>> world;  // placement of each node on the walk's path
    kx::ConcurrentPool* spread =
        pool != nullptr && pool->getThreadCount() > 1 && !pool->isCallingThreadInRun() ? pool : nullptr;
    walkScene(
        root, cancel,
        [&world](kx::kxSpatial* node) {
            kx::kxGenericTransformation<float> placement;
            if (world.empty()) {
                placement = node->getLocalTransformation();
            } else {
                // world.back() is the parent's placement here, as the leave callback has already
                // popped those of earlier siblings.
                placement.Product(world.back(), node->getLocalTransformation());
            }
            world.push_back(placement);
        },
        [&world, min, max, spread](kx::kxSpatial* node) {
            // Meshes are read on the way up, when world.back() is the node's own placement.
            const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node);
            const kx::kxVertexBuffer* vertices = mesh != nullptr ? mesh->getVBuffer() : nullptr;
            const kx::kxIndexBuffer* indices = mesh != nullptr ? mesh->getIBuffer() : nullptr;
            if (vertices != nullptr && indices != nullptr &&
                vertices->GetAttributes().GetPositionChannels() >= 3) {
                const int count = vertices->GetVertexQuantity();
                const WorldPositions positions{vertices->GetData(), size_t(vertices->GetVertexSize()),
                                               size_t(vertices->GetAttributes().GetPositionOffset()),
                                               world.back(), world.back().IsIdentity()};
                const bool wide = indices->GetIndexType() == kx::kxIndexBuffer::IBT_32BIT;
                const void* raw = indices->GetRawData();
                const size_t indexCount = size_t(std::max(indices->GetIndexQuantity(), 0));
                if (spread != nullptr && indexCount >= kSpreadIndicesFrom) {
                    extendInRanges(positions, raw, wide, indexCount, uint32_t(std::max(count, 0)), min, max,
                                   *spread);
                    // The early return must pop as well, or the next sibling would be placed under
                    // this mesh.
                    world.pop_back();
                    return;
                }
                // Marks the vertices already read, so that one shared by six triangles is
                // transformed once.
                std::vector<uint8_t> seen(size_t(count > 0 ? count : 0), 0);
                for (size_t i = 0; i < indexCount; ++i) {
                    const uint32_t index = wide ? static_cast<const uint32_t*>(raw)[i]
                                                : uint32_t(static_cast<const uint16_t*>(raw)[i]);
                    if (index >= uint32_t(count) || seen[index]) {
                        continue;
                    }
                    seen[index] = 1;
                    const Wm4::Vector3<float> q = positions.at(index);
                    for (int a = 0; a < 3; ++a) {
                        min[a] = std::min(min[a], q[a]);
                        max[a] = std::max(max[a], q[a]);
                    }
                }
            }
            world.pop_back();
        });
}

void parseOverrideColor(const std::string& text, uint8_t rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    if (text.empty()) {
        return;
    }
    // At most six characters after the first count: #FF8000 gives 255, 128, 0, and so do #FF80 and
    // #FF800012. #FF8 leaves an odd three and stays black.
    const size_t n = std::min<size_t>(text.size() - 1, 6);
    if (n % 2 != 0) {
        return;
    }
    for (size_t i = 0; i < n; i += 2) {
        const int high = kx::hex::digitValue(text[1 + i]);
        // Bytes parsed before a bad digit are kept: #FFxx00 gives 255, 0, 0.
        if (high < 0) {
            return;
        }
        const int low = kx::hex::digitValue(text[2 + i]);
        if (low < 0) {
            return;
        }
        rgb[i / 2] = uint8_t(high * 16 + low);
    }
}

void applyMaterialStateToMeshes(kx::kxSpatial* root, kx::kxMaterialState* material,
                                const kx::kxCancelInterfaceReadOnly* cancel) {
    walkScene(root, cancel, nothing, [material](kx::kxSpatial* node) {
        if (kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node)) {
            // A mesh that already has the material skips the assignment but is still marked
            // changed.
            if (mesh->getMaterialState() != material) {
                mesh->setMaterialState(material);
            }
            mesh->markChanged();
        }
    });
}

// Accumulation starts at the first node that needs a fix, not at the root: rigid ancestors above
// it keep their Local and still apply. Below it every node pushes, since the stack is no longer
// empty. A group scaled by 2 over a mesh translated by (1, 0, 0) becomes an identity group over a
// mesh with scale 2 and translation (2, 0, 0). functor.stack must be empty on entry, or the root
// is treated as a descendant.
void fixInvalidXForms(kx::kxSpatial* root, FixXFormFunctor& functor,
                      const kx::kxCancelInterfaceReadOnly* cancel) {
    std::vector<bool> pushed;  // per node on the walk's path: it pushed a placement
    walkScene(
        root, cancel,
        [&functor, &pushed](kx::kxSpatial* node) {
            bool push = false;
            kx::kxGenericTransformation<double> placement;
            if (!functor.stack.empty()) {
                // The parent's share must come from the stack, because the parent's own Local has
                // already been replaced.
                placement.Product(functor.stack.back(), toDouble(node->getLocalTransformation()));
                push = true;
            } else if (functor.mode == 2) {
                // A determinant of magnitude 1 (a rotation, or a mirror) needs no fix.
                push =
                    std::fabs(std::fabs(double(determinantOf(node->getLocalTransformation()))) - 1.0) > 1e-5;
                placement = toDouble(node->getLocalTransformation());
            } else if (functor.mode == 3) {
                push = true;
                placement = toDouble(node->getLocalTransformation());
            }
            pushed.push_back(push);
            if (!push) {
                return;
            }
            functor.stack.push_back(placement);
            kx::kxInstanceMetaData* instance = node->getMetadata<kx::kxInstanceMetaData>();
            // A definition counted for two or more instances is replaced by a private copy, as
            // this node's placement is about to change while the others keep theirs.
            if (instance != nullptr && instance->getDefinition() != nullptr &&
                instance->getDefinition()->instanceCount >= 2) {
                detachDefinition(*instance);
            }
            kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node);
            if (mesh != nullptr || node->IsDerived(kx::kxXRefNode::TYPE)) {
                node->Local = toFloat(functor.stack.back());
                if (mesh != nullptr) {
                    functor.meshes.push_back(mesh);
                }
            } else {
                node->Local.MakeIdentity();
            }
            node->markChanged();
        },
        [&functor, &pushed](kx::kxSpatial*) {
            // Pops only what this node pushed; in mode 2 the rigid nodes above the first fix
            // recorded false.
            if (pushed.back()) {
                functor.stack.pop_back();
            }
            pushed.pop_back();
        });
}

void applyUnitScaleToTranslations(kx::kxSpatial* root, ApplyUnitScaleFunctor& functor,
                                  const kx::kxCancelInterfaceReadOnly* cancel) {
    const float factor = functor.scale;
    walkScene(
        root, cancel,
        [&functor, factor](kx::kxSpatial* node) {
            node->markChanged();
            // Rotation and scale stay as they are: a factor of 1000 turns a translation of (1, 0,
            // 0) into (1000, 0, 0). The vertices are not touched here; their buffers are listed
            // below, once per mesh, so a buffer shared by two meshes is listed twice.
            const Wm4::Vector3<float>& t = node->Local.GetTranslate();
            node->Local.SetTranslate(Wm4::Vector3<float>(t[0] * factor, t[1] * factor, t[2] * factor));
            node->Local.recomputeIsIdentity();
            if (kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node)) {
                functor.buffers.push_back(mesh->getVBuffer());
            }
        },
        nothing);
}

// Built from node upwards by prepending, so C under B under A gives A/B/C. An unnamed start node
// adds no separator and yields A/B, while an unnamed node in the middle leaves A//C. A null node
// gives an empty string.
std::string getNodePath(const kx::kxSpatial* node) {
    std::string path;
    for (const kx::kxSpatial* current = node; current != nullptr; current = current->GetParent()) {
        if (current != node && !path.empty()) {
            path = "/" + path;
        }
        path = current->GetName() + path;
    }
    return path;
}

}  // namespace structure
}  // namespace server
}  // namespace tq
