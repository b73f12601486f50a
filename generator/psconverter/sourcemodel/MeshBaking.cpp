/*
 * Writes transformations and unit scales directly into vertex data. The two functors work on lists
 * gathered beforehand: each removes duplicates and nulls, runs one job per entry on the pool or
 * inline without one, and empties its list at the end. Transformations are baked into a fresh
 * buffer, while scaling changes the buffer in place.
 */
#include "generator/psconverter/sourcemodel/MeshBaking.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "kxSceneGraph/kxMeshUtils.h"

namespace tq {
namespace server {
namespace structure {

// Returns a new buffer for the caller to own, or null when the mesh has none. The vertices are
// copied first because baking works in place, and the source buffer must keep its values for other
// meshes that may share it.
kx::kxVertexBuffer* createBakedVBuffer(const kx::kxTriMesh& mesh) {
    const kx::kxVertexBuffer* source = mesh.getVBuffer();
    if (source == nullptr) {
        return nullptr;
    }
    kx::kxVertexBuffer* baked = new kx::kxVertexBuffer(source->GetAttributes(), source->GetVertexQuantity());
    std::memcpy(baked->GetData(), source->GetData(), source->GetDataSize());
    kx::kxMeshUtils::impl::BakerOf(mesh.getLocalTransformation())
        .bakeVertices(baked->GetData(), size_t(baked->GetVertexQuantity()), baked->GetAttributes(), true);
    return baked;
}

namespace {

template <class To, class From>
kx::kxGenericTransformation<To> convert(const kx::kxGenericTransformation<From>& t) {
    kx::kxGenericTransformation<To> out;
    Wm4::Matrix3<To> m;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m(r, c) = To(t.GetMatrix()(r, c));
        }
    }
    const auto& v = t.GetTranslate();
    const auto& s = t.GetScale();
    // A transformation held as rotation and scale keeps that form. Otherwise the full matrix is
    // carried over and no separate scale is set.
    if (t.IsRSMatrix()) {
        out.SetRotate(m);
        out.SetScale(Wm4::Vector3<To>(To(s[0]), To(s[1]), To(s[2])));
    } else {
        out.SetMatrix(m);
    }
    out.SetTranslate(Wm4::Vector3<To>(To(v[0]), To(v[1]), To(v[2])));
    return out;
}

}  // namespace

kx::kxGenericTransformation<double> toDouble(const kx::kxGenericTransformation<float>& t) {
    return convert<double>(t);
}

kx::kxGenericTransformation<float> toFloat(const kx::kxGenericTransformation<double>& t) {
    return convert<float>(t);
}

void FixXFormFunctor::bakeMeshes(kx::ConcurrentPool* pool) {
    // One job per distinct mesh: a mesh listed twice must not be baked by two jobs at once.
    std::vector<kx::kxTriMesh*> unique;
    unique.reserve(meshes.size());
    std::set<kx::kxTriMesh*> seen;
    for (kx::kxTriMesh* mesh : meshes) {
        if (mesh != nullptr && seen.insert(mesh).second) {
            unique.push_back(mesh);
        }
    }
    auto bake = [](kx::kxTriMesh* mesh) {
        kx::kxVertexBuffer* baked = createBakedVBuffer(*mesh);
        if (baked != nullptr) {
            mesh->VBuffer = baked;
        }
    };
    if (pool == nullptr) {
        for (kx::kxTriMesh* mesh : unique) {
            bake(mesh);
        }
    } else {
        kx::concurrent::Map(unique, bake, 0, pool, nullptr);
    }
    // The reset waits until baking is done, since createBakedVBuffer reads the local
    // transformation. Without it the transformation would apply twice, once in the vertices and
    // once through Local.
    for (kx::kxTriMesh* mesh : unique) {
        mesh->markChanged();
        mesh->Local.MakeIdentity();
    }
    meshes.clear();
}

void ApplyUnitScaleFunctor::bakeMeshes(kx::ConcurrentPool* pool) {
    // Sorting brings equal pointers together for unique. A buffer listed twice would otherwise be
    // scaled twice: a factor of 0.001 would act as 0.000001.
    std::sort(buffers.begin(), buffers.end());
    buffers.erase(std::unique(buffers.begin(), buffers.end()), buffers.end());
    buffers.erase(std::remove(buffers.begin(), buffers.end(), nullptr), buffers.end());
    const float factor = scale;
    auto apply = [factor](kx::kxVertexBuffer* buffer) {
        const kx::kxAttributes& layout = buffer->GetAttributes();
        if (layout.GetPositionChannels() < 3) {
            return;
        }
        unsigned char* data = buffer->GetData();
        const size_t stride = size_t(layout.GetVertexSize());
        float p[3];
        for (int i = 0; i < buffer->GetVertexQuantity(); ++i) {
            unsigned char* position = data + size_t(i) * stride + size_t(layout.GetPositionOffset());
            // Copied through a local array because the position sits at a byte offset that need
            // not be aligned for float. A fourth position channel, if present, is left unscaled.
            std::memcpy(p, position, sizeof(p));
            p[0] *= factor;
            p[1] *= factor;
            p[2] *= factor;
            std::memcpy(position, p, sizeof(p));
        }
    };
    if (pool == nullptr) {
        for (kx::kxVertexBuffer* buffer : buffers) {
            apply(buffer);
        }
    } else {
        kx::concurrent::Map(buffers, apply, 0, pool, nullptr);
    }
    buffers.clear();
}

}  // namespace structure
}  // namespace server
}  // namespace tq
