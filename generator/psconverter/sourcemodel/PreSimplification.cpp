#include <cstring>

#include "base/kxLogObject.h"
#include "base/kxMeshUtils.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxSimplification/MultiPassSimplification.h"
#include "kxSimplification/SingleMeshSimplification.h"

namespace zq {

namespace {

bool marked(const std::vector<uint64_t>& mask, uint64_t v) { return (mask[v / 64] >> (v % 64)) & 1u; }

// The triangles of the high-definition model whose three corners are marked, on the marked vertices
// (positions and normals, in high-definition order; vertex numbers run over the children in order).
bool buildSimplificationInput(kx::kxNode& model, const std::vector<uint64_t>& mask, uint32_t markedCount,
                              kx::kxPointer<kx::kxTriMesh>& input, std::string& error) {
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, &model, false);
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(layout, int(markedCount)));
    std::vector<uint32_t> triangles;
    uint64_t base = 0;
    uint32_t next = 0;
    for (kx::kxTriMesh* mesh : meshes) {
        const kx::kxVertexBuffer* vb = mesh->getVBuffer();
        const kx::kxIndexBuffer* ib = mesh->getIBuffer();
        if (vb == nullptr || ib == nullptr || ib->GetData() == nullptr ||
            vb->GetAttributes().GetPositionChannels() != 3 || vb->GetAttributes().GetNormalChannels() != 3) {
            error = "Unexpected vertex/normal format for hd geometry";
            return false;
        }
        const uint32_t count = uint32_t(vb->GetVertexQuantity());
        if (base + count > uint64_t(mask.size()) * 64) {
            error = "Vertex bit mask array has an unexpected size";
            return false;
        }
        std::vector<uint32_t> local(count, 0xFFFFFFFFu);
        for (uint32_t v = 0; v < count; ++v) {
            if (!marked(mask, base + v)) continue;
            if (next >= markedCount) {
                error = "Found too many vertices for simplification input";
                return false;
            }
            vertices->Position3(int(next)) = vb->Position3(int(v));
            vertices->Normal3(int(next)) = vb->Normal3(int(v));
            local[v] = next++;
        }
        const uint32_t* index = ib->GetData();
        for (int t = 0; t + 2 < ib->GetIndexQuantity(); t += 3) {
            if (index[t] >= count || index[t + 1] >= count || index[t + 2] >= count) {
                error = "bad hd triangle count";
                return false;
            }
            const uint32_t a = local[index[t]], b = local[index[t + 1]], c = local[index[t + 2]];
            if (a == 0xFFFFFFFFu || b == 0xFFFFFFFFu || c == 0xFFFFFFFFu) continue;
            triangles.insert(triangles.end(), {a, b, c});
        }
        base += count;
    }
    if (next != markedCount) {
        error = "fail to retrieve all vertices for simplification input";
        return false;
    }
    if (triangles.size() / 3 > 0x7FFFFFFF / 3) {
        error = "Found too many triangles for simplification input";
        return false;
    }
    kx::kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(int(triangles.size())));
    if (!triangles.empty()) std::memcpy(ib->GetData(), triangles.data(), triangles.size() * 4);
    input = new kx::kxTriMesh(vertices.get(), ib.get());
    input->UpdateMS(false, false, -2);
    return true;
}

template <class T>
void put(kx::kxIoDevice& device, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // little-endian host
    device.writeBytes(reinterpret_cast<const char*>(bytes), sizeof(T));
}

}  // namespace

bool preprocessSimplification(kx::kxNode& merged, kx::kxPointer<kx::kxTriMesh>& staticLd,
                              uint32_t hdVertexCount, kx::kxIoDevice& device, std::string& error) {
    const kx::kxVertexBuffer* ldVertices = staticLd ? staticLd->getVBuffer() : nullptr;
    const kx::kxIndexBuffer* ldTriangles = staticLd ? staticLd->getIBuffer() : nullptr;
    if (ldVertices == nullptr || ldTriangles == nullptr || ldTriangles->GetData() == nullptr) {
        error = "Invalid static low definition geometry";
        return false;
    }
    if (uint64_t(hdVertexCount) < uint64_t(ldVertices->GetVertexQuantity())) {
        KX_LOG_CRITICAL(nullptr) << "Incorrect hd vertex count reported to simplification, failure";
        return false;
    }
    const int numberOffset = ldVertices->GetAttributes().GetUserOffset(kx::kxAttributes::UC_UINT32, 1);
    if (numberOffset < 0) {
        error = "Static low definition geometry without vertex numbers";
        return false;
    }
    std::vector<uint64_t> mask((uint64_t(hdVertexCount) + 63) / 64, 0);
    uint32_t markedCount = 0;
    const uint32_t* index = ldTriangles->GetData();
    const size_t stride = size_t(ldVertices->GetVertexSize());
    for (int i = 0; i < ldTriangles->GetIndexQuantity(); ++i) {
        if (index[i] >= uint32_t(ldVertices->GetVertexQuantity())) {
            error = "Static low definition index out of range";
            return false;
        }
        uint32_t number = 0;
        std::memcpy(&number, ldVertices->GetData() + size_t(index[i]) * stride + size_t(numberOffset), 4);
        if (number >= hdVertexCount) {
            error = "Static low definition vertex " + std::to_string(number) + " beyond the " +
                    std::to_string(hdVertexCount) + " high definition vertices";
            return false;
        }
        uint64_t& word = mask[number / 64];
        const uint64_t bit = uint64_t(1) << (number % 64);
        if ((word & bit) == 0) {
            word |= bit;
            ++markedCount;
        }
    }
    staticLd.reset();
    kx::kxPointer<kx::kxTriMesh> input;
    if (!buildSimplificationInput(merged, mask, markedCount, input, error)) return false;
    staticLd = input;
    kx::kxPointer<kx::kxVertexBuffer> weights =
        MultiPassSimplification::CreateDefaultWeights(MultiPassSimplification::NormalsOnly());
    std::list<SingleMeshSimplification::tSimplificationStep> steps;
    const int result =
        SingleMeshSimplification::SimplifyMesh(*input, {}, nullptr, &steps, weights.get(), nullptr);
    if (result != 0) {
        error = "error " + std::to_string(result);
        return false;
    }
    put<uint64_t>(device, 8 * uint64_t(steps.size()) + 20);
    put<uint32_t>(device, uint32_t(input->GetTriangleQuantity()));
    put<uint32_t>(device, markedCount);
    put<uint32_t>(device, uint32_t(steps.size()));
    while (!steps.empty()) {
        put<float>(device, steps.back().first);
        put<uint32_t>(device, steps.back().second);
        steps.pop_back();
    }
    put<uint32_t>(device, uint32_t(mask.size()));
    for (uint64_t word : mask) put<uint64_t>(device, word);
    if (!device.good()) {
        error = "fail to save simplification pre-process result";
        return false;
    }
    return true;
}

}  // namespace zq
