#include "generator/psconverter/sourcemodel/PostLoadPreparation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxXRefNode.h"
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
        int& next = stack.back().second;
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
    kx::kxInstanceDefId* current = instance.getDefinition();
    kx::kxInstanceDefId* copy = new kx::kxInstanceDefId();
    if (current != nullptr) {
        copy->metadata = current->metadata;
        copy->kind = current->kind;
        copy->sharingMode = current->sharingMode;
    }
    instance.setDefinition(copy);
}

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
    const uint32_t detected =
        detectFileUnit(root != nullptr ? root->getMetadata<kx::kxWorldUnitsMetaData>() : nullptr, warnings);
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

void computeWorldAabb(kx::kxSpatial* root, float min[3], float max[3],
                      const kx::kxCancelInterfaceReadOnly* cancel) {
    std::vector<kx::kxGenericTransformation<float>> world;  // placement of each node on the walk's path
    walkScene(
        root, cancel,
        [&world](kx::kxSpatial* node) {
            kx::kxGenericTransformation<float> placement;
            if (world.empty()) {
                placement = node->getLocalTransformation();
            } else {
                placement.Product(world.back(), node->getLocalTransformation());
            }
            world.push_back(placement);
        },
        [&world, min, max](kx::kxSpatial* node) {
            const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node);
            const kx::kxVertexBuffer* vertices = mesh != nullptr ? mesh->getVBuffer() : nullptr;
            const kx::kxIndexBuffer* indices = mesh != nullptr ? mesh->getIBuffer() : nullptr;
            if (vertices != nullptr && indices != nullptr &&
                vertices->GetAttributes().GetPositionChannels() >= 3) {
                const int count = vertices->GetVertexQuantity();
                std::vector<uint8_t> seen(size_t(count > 0 ? count : 0), 0);
                const bool identity = world.back().IsIdentity();
                const size_t stride = size_t(vertices->GetVertexSize());
                const size_t offset = size_t(vertices->GetAttributes().GetPositionOffset());
                const bool wide = indices->GetIndexType() == kx::kxIndexBuffer::IBT_32BIT;
                const void* raw = indices->GetRawData();
                for (int i = 0; i < indices->GetIndexQuantity(); ++i) {
                    const uint32_t index = wide ? static_cast<const uint32_t*>(raw)[i]
                                                : uint32_t(static_cast<const uint16_t*>(raw)[i]);
                    if (index >= uint32_t(count) || seen[index]) {
                        continue;
                    }
                    seen[index] = 1;
                    float p[3];
                    std::memcpy(p, vertices->GetData() + size_t(index) * stride + offset, sizeof(p));
                    const Wm4::Vector3<float> q = identity
                                                      ? Wm4::Vector3<float>(p[0], p[1], p[2])
                                                      : Wm4::Vector3<float>(world.back().ApplyForward(
                                                            Wm4::Vector3<float>(p[0], p[1], p[2]), true));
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
    const size_t n = std::min<size_t>(text.size() - 1, 6);
    if (n % 2 != 0) {
        return;
    }
    for (size_t i = 0; i < n; i += 2) {
        const int high = kx::hex::digitValue(text[1 + i]);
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
            if (mesh->getMaterialState() != material) {
                mesh->setMaterialState(material);
            }
            mesh->markChanged();
        }
    });
}

void fixInvalidXForms(kx::kxSpatial* root, FixXFormFunctor& functor,
                      const kx::kxCancelInterfaceReadOnly* cancel) {
    std::vector<bool> pushed;  // per node on the walk's path: it pushed a placement
    walkScene(
        root, cancel,
        [&functor, &pushed](kx::kxSpatial* node) {
            bool push = false;
            kx::kxGenericTransformation<double> placement;
            if (!functor.stack.empty()) {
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
            const Wm4::Vector3<float>& t = node->Local.GetTranslate();
            node->Local.SetTranslate(Wm4::Vector3<float>(t[0] * factor, t[1] * factor, t[2] * factor));
            node->Local.recomputeIsIdentity();
            if (kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node)) {
                functor.buffers.push_back(mesh->getVBuffer());
            }
        },
        nothing);
}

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
