/*
 * Keeps numbered snapshots that map geometry ids to cloned materials. createColorBuffer reads the
 * index table once and clones what it needs from the manager, so getMaterialState later answers
 * from the snapshot alone, without the table or the manager. Slot 0 is the shared convention for a
 * geometry that keeps its own materials, and its entry in materialStates stays empty. A snapshot
 * lasts until releaseColorBuffer, after which its id may be given out again.
 */
#include "jobrenderer/geomexport/MaterialStateCustomizer.h"

#include <set>
#include <sstream>
#include <string>

#include "jobrenderer/materials/MaterialManager.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "rendering/gpu/kxGPUMaterialManager.h"

namespace tq {
namespace solvers {

namespace {

constexpr uint16_t kDefaultMaterialIndex = 1;

// The stream gets an explicit locale, so a global locale with digit grouping has no say in how a
// slot such as 1235 is written.
std::string slotName(uint32_t slot) {
    std::ostringstream text;
    text.imbue(kx::kxStringUtils::msCplusLocale);
    text << "Mat_" << slot;
    return text.str();
}

}  // namespace

// Returns a new object that the caller must take over; createColorBuffer puts it straight into a
// kxPointer.
kx::kxMaterialState* cloneMaterialState(const kx::kxMaterialState& source, const std::string& name) {
    auto* clone = new kx::kxMaterialState(source.Diffuse);
    clone->Emissive = source.Emissive;
    clone->Specular = source.Specular;
    clone->SpecularLevel = source.SpecularLevel;
    clone->Alpha = source.Alpha;
    clone->Shininess = source.Shininess;
    clone->Glow = source.Glow;
    clone->SetName(name);
    return clone;
}

MaterialStateCustomizerDefault::MaterialStateCustomizerDefault(const MaterialManager* manager)
    : mManager(manager) {}

MaterialStateCustomizerDefault::~MaterialStateCustomizerDefault() = default;

unsigned MaterialStateCustomizerDefault::createColorBuffer(unsigned maxGeometryId,
                                                           const kx::kxMaterialStateTable& table) {
    // With 1 and 3 in use the next id is 2. Starting at 1 keeps 0 free for no customization.
    unsigned id = 1;
    while (mBuffers.count(id) != 0) ++id;
    MaterialColorBuffer& buffer = mBuffers[id];
    // One more than maxGeometryId because that id is included. All geometries start at slot 0, so
    // each early continue below leaves them with their own materials.
    buffer.slotOfGeometry.assign(size_t(maxGeometryId) + 1, 0);
    buffer.materialStates.assign(kInitialSlots, kx::kxPointer<kx::kxMaterialState>());

    std::set<uint16_t> missing;
    for (size_t g = 0; g <= maxGeometryId; ++g) {
        uint16_t index = 0;
        // A geometry the table does not know is treated as index 0, which is slot 1, and not as
        // the default index.
        if (!table.getMaterialIndex(int(g), index)) index = 0;
        if (index == kDefaultMaterialIndex) continue;
        // The last index has no slot in 16 bits: such a geometry keeps its own materials.
        if (index == UINT16_MAX) {
            // In 16 bits 65535 + 1 would wrap to 0, the slot that means no clone.
            missing.insert(index);
            continue;
        }
        const uint16_t slot = uint16_t(index + 1);
        // Index 2000 needs slot 2001 and thus 2002 entries. Clones made earlier keep their slots.
        if (slot >= buffer.materialStates.size()) buffer.materialStates.resize(size_t(slot) + 1);
        // Geometries of one index share a single clone, so the manager is asked only until that
        // clone exists.
        if (buffer.materialStates[slot]) {
            buffer.slotOfGeometry[g] = slot;
            continue;
        }
        const kx::kxMaterialState* material = mManager != nullptr ? mManager->findMaterial(index) : nullptr;
        if (material == nullptr) {
            // The set gives one warning for each index, however many geometries use it.
            missing.insert(index);
            continue;
        }
        buffer.materialStates[slot] = cloneMaterialState(*material, slotName(slot));
        buffer.slotOfGeometry[g] = slot;
    }
    for (uint16_t index : missing) {
        KX_LOG_WARNING(nullptr) << "No material of index " << index
                                << ": its geometries keep their own materials";
    }
    return id;
}

void MaterialStateCustomizerDefault::releaseColorBuffer(unsigned id) {
    if (id != 0) mBuffers.erase(id);
}

bool MaterialStateCustomizerDefault::isColorBufferIdValid(unsigned id) const {
    return id == 0 || mBuffers.count(id) != 0;
}

kx::kxMaterialState* MaterialStateCustomizerDefault::getMaterialState(unsigned id, int geometryId,
                                                                      bool& notFound) const {
    notFound = false;
    if (id == 0) return nullptr;
    const auto found = mBuffers.find(id);
    // The sign is tested before the cast, which would turn -1 into a huge size.
    if (found == mBuffers.end() || geometryId < 0 ||
        size_t(geometryId) >= found->second.slotOfGeometry.size()) {
        notFound = true;
        return nullptr;
    }
    const MaterialColorBuffer& buffer = found->second;
    // A slot is recorded only after materialStates has grown to hold it, so this index is in
    // range. The buffer keeps its own reference to the returned state.
    return buffer.materialStates[buffer.slotOfGeometry[size_t(geometryId)]].get();
}

}  // namespace solvers
}  // namespace tq
