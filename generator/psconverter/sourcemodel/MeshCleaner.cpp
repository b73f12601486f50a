#include "generator/psconverter/sourcemodel/MeshCleaner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/kxLogObject.h"
#include "kxSceneGraph/kxOutlineMetadata.h"

namespace zq {

namespace {

constexpr uint32_t kFlags = MeshCleaner::kInvalid;

bool finite(float value) {
    const double wide = double(value);
    return wide >= -std::numeric_limits<double>::max() && wide <= std::numeric_limits<double>::max();
}

bool indicesBelow(const kx::kxIndexBuffer* buffer, uint32_t limit) {
    if (buffer == nullptr) return true;
    const uint32_t* data = buffer->GetData();
    const int count = buffer->GetIndexQuantity();
    if (data == nullptr) return count == 0;
    for (int i = 0; i < count; ++i) {
        if (data[i] >= limit) return false;
    }
    return true;
}

void critical(const char* text) { KX_LOG_CRITICAL(nullptr) << text; }

}  // namespace

bool MeshCleaner::cleanupMesh(kx::kxTriMesh& mesh, uint32_t& removedTriangles, uint32_t& removedVertices,
                              int32_t& removedSegments, bool& emptied) {
    kx::kxVertexBuffer* vertices = mesh.getVBuffer();
    kx::kxIndexBuffer* triangles = mesh.getIBuffer();
    if (vertices == nullptr || triangles == nullptr) {
        critical("Mesh without vertex or index buffer at cleanup");
        return false;
    }
    if (vertices->GetReferences() > 1 || triangles->GetReferences() > 1) {
        KX_LOG_CRITICAL(nullptr) << "Mesh VBO/IBO reference count is greater than one ("
                                 << uint64_t(std::max(0, mesh.GetReferences())) << ") at cleanup";
        return false;
    }
    removedTriangles = removedVertices = 0;
    removedSegments = 0;
    emptied = false;
    const kx::kxAttributes& layout = vertices->GetAttributes();
    if (layout.GetPositionChannels() != 3 || layout.GetNormalChannels() != 3) {
        critical("VBuffer is incompatible with this mesh cleaner");
        return false;
    }
    if (uint64_t(vertices->GetVertexQuantity()) > kIndexMask) {
        critical("VBuffer is too big");
        return false;
    }
    const uint32_t V = uint32_t(vertices->GetVertexQuantity());
    kx::kxOutlineMetadata* outline = mesh.getMetadata<kx::kxOutlineMetadata>();
    kx::kxIndexBuffer* segments = outline != nullptr ? outline->getIBuffer().get() : nullptr;
    if ((triangles->GetData() == nullptr && triangles->GetIndexQuantity() > 0) ||
        (segments != nullptr && segments->GetData() == nullptr && segments->GetIndexQuantity() > 0) ||
        (V > 0 && vertices->GetData() == nullptr) || !indicesBelow(triangles, V) ||
        !indicesBelow(segments, V)) {
        critical("Index out of range at cleanup");
        return false;
    }
    // The old buffers stay alive until the end: the outline pass reads the old triangles.
    const kx::kxPointer<kx::kxVertexBuffer> oldVertices(vertices);
    const kx::kxPointer<kx::kxIndexBuffer> oldTriangles(triangles);
    const size_t stride = size_t(layout.GetVertexSize());
    const size_t positionOffset = size_t(layout.GetPositionOffset());
    const size_t normalOffset = size_t(layout.GetNormalOffset());
    unsigned char* data = vertices->GetData();
    auto position = [&](uint32_t v) { return data + size_t(v) * stride + positionOffset; };
    auto normal = [&](uint32_t v) { return data + size_t(v) * stride + normalOffset; };

    // Signed zeros: -0 and +0 positions compare equal bytewise afterwards.
    for (uint32_t v = 0; v < V; ++v) {
        unsigned char* p = position(v);
        for (int c = 0; c < 3; ++c) {
            uint32_t bits = 0;
            std::memcpy(&bits, p + 4 * c, 4);
            if (bits == 0x80000000u) std::memset(p + 4 * c, 0, 4);
        }
    }

    // Triangle pass.
    const uint32_t T = uint32_t(triangles->GetIndexQuantity()) / 3;
    const uint32_t* index = triangles->GetData();
    mState.assign(V, 0);
    mKeep.assign(T, 0);
    uint32_t kept = 0;
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t corner[3] = {index[3 * t], index[3 * t + 1], index[3 * t + 2]};
        mKeep[t] = 1;
        for (uint32_t v : corner) {
            float p[3];
            std::memcpy(p, position(v), 12);
            if ((mState[v] & kFlags) == kInvalid || !finite(p[0]) || !finite(p[1]) || !finite(p[2])) {
                mState[v] |= kInvalid;
                mKeep[t] = 0;
                break;
            }
        }
        if (mKeep[t] == 0) continue;
        if (std::memcmp(position(corner[0]), position(corner[1]), 12) == 0 ||
            std::memcmp(position(corner[0]), position(corner[2]), 12) == 0 ||
            std::memcmp(position(corner[1]), position(corner[2]), 12) == 0) {
            mKeep[t] = 0;
            continue;
        }
        ++kept;
        for (uint32_t v : corner) {
            if ((mState[v] & kFlags) == 0) mState[v] = v | kUsed;
        }
    }
    removedTriangles = T - kept;
    if (kept == 0) {
        removedVertices = V;
        emptied = true;
        return true;
    }

    // Vertex merge: sort the used vertices by position bytes, normal bytes, index.
    mReferences.clear();
    for (uint32_t v = 0; v < V; ++v) {
        if ((mState[v] & kFlags) == kUsed) mReferences.push_back(v);
    }
    std::sort(mReferences.begin(), mReferences.end(), [&](uint32_t a, uint32_t b) {
        int order = std::memcmp(position(a), position(b), 12);
        if (order == 0) order = std::memcmp(normal(a), normal(b), 12);
        return order != 0 ? order < 0 : a < b;
    });
    uint32_t unique = 0;
    uint32_t representative = 0;
    for (size_t i = 0; i < mReferences.size(); ++i) {
        const uint32_t v = mReferences[i];
        if (i > 0 && std::memcmp(position(v), position(representative), 12) == 0 &&
            std::memcmp(normal(v), normal(representative), 12) == 0) {
            mState[v] = kDuplicate | representative;
        } else {
            representative = v;
            ++unique;
        }
    }
    removedVertices = V - unique;

    if (!cleanupTriangleIndices(*triangles, mKeep, kept)) {
        critical("Error during the index buffer cleanup");
        return false;
    }
    removedTriangles = T - kept;
    if (kept == 0) {
        emptied = true;
        return true;
    }

    const bool rebuildVertices = unique < V || stride != 24;
    if (!rebuildVertices && kept == T && outline == nullptr) {
        return true;
    }
    if (rebuildVertices) {
        kx::kxAttributes plain;
        plain.SetPositionChannels(3);
        plain.SetNormalChannels(3);
        kx::kxPointer<kx::kxVertexBuffer> rebuilt(new kx::kxVertexBuffer(plain, int(unique)));
        unsigned char* out = rebuilt->GetData();
        uint32_t next = 0;
        for (uint32_t v = 0; v < V; ++v) {
            if ((mState[v] & kFlags) != kUsed) continue;
            std::memcpy(out + 24 * size_t(next), position(v), 12);
            std::memcpy(out + 24 * size_t(next) + 12, normal(v), 12);
            mState[v] = kUsed | next++;
        }
        mesh.VBuffer = rebuilt;
    }
    if (rebuildVertices || kept < T) {
        kx::kxPointer<kx::kxIndexBuffer> target =
            kept == T ? kx::kxPointer<kx::kxIndexBuffer>(triangles)
                      : kx::kxPointer<kx::kxIndexBuffer>(new kx::kxIndexBuffer(int(kept) * 3));
        uint32_t* out = target->GetData();
        size_t cursor = 0;
        for (uint32_t t = 0; t < T; ++t) {
            if (mKeep[t] == 0) continue;
            const uint32_t a = index[3 * t], b = index[3 * t + 1], c = index[3 * t + 2];
            out[cursor++] = resolve(a);
            out[cursor++] = resolve(b);
            out[cursor++] = resolve(c);
        }
        if (target.get() != triangles) mesh.IBuffer = target;
    }

    // Outline segments.
    if (segments != nullptr) {
        const uint32_t count = uint32_t(segments->GetIndexQuantity());
        const uint32_t S = count / 2;
        const uint32_t* ends = segments->GetData();
        auto usedOrDuplicate = [&](uint32_t v) {
            const uint32_t flags = mState[v] & kFlags;
            return flags == kUsed || flags == kDuplicate;
        };
        std::vector<uint8_t> keepSegment(S, 0);
        uint32_t keptSegments = 0;
        std::vector<uint64_t> edges;
        if (removedTriangles != 0) {
            edges.reserve(size_t(kept) * 3);
            for (uint32_t t = 0; t < T; ++t) {
                if (mKeep[t] == 0) continue;
                for (int e = 0; e < 3; ++e) {
                    const uint32_t a = index[3 * size_t(t) + e];
                    const uint32_t b = index[3 * size_t(t) + (e + 1) % 3];
                    edges.push_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b));
                }
            }
            std::sort(edges.begin(), edges.end());
        }
        for (uint32_t s = 0; s < S; ++s) {
            const uint32_t a = ends[2 * s], b = ends[2 * s + 1];
            if (!usedOrDuplicate(a) || !usedOrDuplicate(b)) continue;
            if (removedTriangles != 0 &&
                !std::binary_search(edges.begin(), edges.end(),
                                    (uint64_t(std::min(a, b)) << 32) | std::max(a, b))) {
                continue;
            }
            keepSegment[s] = 1;
            ++keptSegments;
        }
        if (!cleanupOutlineIndices(*segments, keepSegment, keptSegments)) {
            critical("Error during the outline index buffer cleanup");
            return false;
        }
        removedSegments = int32_t(S - keptSegments);
        kx::kxPointer<kx::kxIndexBuffer> target =
            keptSegments * 2 == count
                ? kx::kxPointer<kx::kxIndexBuffer>(segments)
                : kx::kxPointer<kx::kxIndexBuffer>(new kx::kxIndexBuffer(int(keptSegments) * 2));
        // In place is safe: the write cursor never passes the read cursor.
        uint32_t* out = target->GetData();
        size_t cursor = 0;
        for (uint32_t s = 0; s < S; ++s) {
            if (keepSegment[s] == 0) continue;
            const uint32_t a = resolve(ends[2 * s]), b = resolve(ends[2 * s + 1]);
            out[cursor++] = a;
            out[cursor++] = b;
        }
        if (target.get() != segments) outline->setIndexBuffer(target.get());
    }

    // Bounds.
    mesh.UpdateMS(false, false, -2);
    mesh.markChanged();
    const float* low = mesh.getModelBoundMin();
    const float* high = mesh.getModelBoundMax();
    double radius2 = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double half = 0.5 * (double(high[c]) - double(low[c]));
        radius2 += half * half;
    }
    const double radius = std::sqrt(radius2);
    if (!(radius <= std::numeric_limits<double>::max())) {
        removedTriangles = T;
        removedVertices = V;
        emptied = true;
    }
    return true;
}

bool MeshCleaner::cleanupTriangleIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                         uint32_t& kept) {
    const uint32_t T = uint32_t(keep.size());
    if (uint64_t(T) * 3 != uint64_t(indices.GetIndexQuantity())) return false;
    if (kept < 2) return true;
    const uint32_t* index = indices.GetData();
    struct Record {
        std::array<uint32_t, 3> corners;
        uint32_t triangle;
    };
    std::vector<Record> records;
    records.reserve(kept);
    for (uint32_t t = 0; t < T; ++t) {
        if (keep[t] == 0) continue;
        std::array<uint32_t, 3> c = {resolve(index[3 * t]), resolve(index[3 * t + 1]),
                                     resolve(index[3 * t + 2])};
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
            keep[t] = 0;
            --kept;
            continue;
        }
        std::sort(c.begin(), c.end());
        records.push_back(Record{c, t});
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.corners != b.corners ? a.corners < b.corners : a.triangle < b.triangle;
    });
    for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].corners == records[i - 1].corners) {
            keep[records[i].triangle] = 0;
            --kept;
        }
    }
    return true;
}

bool MeshCleaner::cleanupOutlineIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                        uint32_t& kept) {
    const uint32_t S = uint32_t(keep.size());
    if (uint64_t(S) * 2 != uint64_t(indices.GetIndexQuantity())) return false;
    const uint32_t* ends = indices.GetData();
    struct Record {
        std::array<uint32_t, 2> ends;
        uint32_t segment;
    };
    std::vector<Record> records;
    records.reserve(kept);
    for (uint32_t s = 0; s < S; ++s) {
        if (keep[s] == 0) continue;
        std::array<uint32_t, 2> e = {resolve(ends[2 * s]), resolve(ends[2 * s + 1])};
        // A lone segment collapsed to one vertex is dropped as well.
        if (e[0] == e[1]) {
            keep[s] = 0;
            --kept;
            continue;
        }
        if (e[1] < e[0]) std::swap(e[0], e[1]);
        records.push_back(Record{e, s});
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.ends != b.ends ? a.ends < b.ends : a.segment < b.segment;
    });
    for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].ends == records[i - 1].ends) {
            keep[records[i].segment] = 0;
            --kept;
        }
    }
    return true;
}

}  // namespace zq
