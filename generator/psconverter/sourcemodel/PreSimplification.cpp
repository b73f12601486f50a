/*
 * Precomputes the simplification of a merged high definition model and writes its steps to a
 * device. The vertex numbers stored in the static low definition mesh become a bit mask over the
 * high definition vertices; the mask and the merged scene then give the input mesh that is
 * simplified. The caller's low definition mesh is released on the way and replaced by that input.
 */
#include <cstring>

#include "generator/geometry/SimplificationInput.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxSimplification/MultiPassSimplification.h"
#include "kxSimplification/SingleMeshSimplification.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace zq {

namespace {

// The explicit template argument at each call fixes the width of the field written. Write errors
// are not returned; preprocessSimplification checks the device once at the end.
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
    const uint32_t triangleCount = uint32_t(ldTriangles->GetIndexQuantity() / 3);
    // One bit per high definition vertex, rounded up to whole words: 130 vertices take 3 words,
    // and vertex 129 is bit 1 of word 2. The 64-bit sum cannot wrap for counts near the uint32_t
    // limit.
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
        // A number can recur, since triangles share vertices, so only its first hit counts:
        // markedCount equals the number of set bits.
        if ((word & bit) == 0) {
            word |= bit;
            ++markedCount;
        }
    }
    // ldVertices, ldTriangles and index point into this mesh and must not be used from here on. If
    // building the input fails, staticLd stays null.
    staticLd.reset();
    kx::kxPointer<kx::kxTriMesh> input;
    uint32_t maxMaterialId = 0;
    if (!tq::server::buildSimplificationInput(merged, mask, NormalFloat, markedCount, triangleCount, input,
                                              error, maxMaterialId)) {
        return false;
    }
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
    // Bytes from the start of this field to the end of the steps: 8 for the field itself, 12 for
    // the three counts and 8 per step, so three steps give 44. The mask that follows is not
    // included.
    put<uint64_t>(device, 8 * uint64_t(steps.size()) + 20);
    put<uint32_t>(device, uint32_t(input->GetTriangleQuantity()));
    put<uint32_t>(device, markedCount);
    put<uint32_t>(device, uint32_t(steps.size()));
    // Steps go out last to first, and the list is emptied as it is written.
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
