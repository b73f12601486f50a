#pragma once
// tq::solvers::ExportTmpMetadata: what an export scene node knows of the export's own records (its
// part, part instance, hierarchy item, source model and customized material). Borrowed pointers to
// the tables of the running output; held in memory only: loading, linking or saving it puts the
// stream in error. A clone carries the construction values, never the source's records.

#include <cstdint>

#include "jobs/solvers/ExportTaskContext.h"
#include "kxSceneGraph/kxMetadataInterface.h"
#include "wm4/Wm4Vector3.h"

namespace kx {
class kxMaterialState;
}

namespace geomexport {
struct ExportPartEntry;
struct ExportInstanceEntry;
struct SourceModelEntry;
}  // namespace geomexport

namespace tq {
namespace solvers {

class ExportTmpMetadata : public kx::kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 48;
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    ExportTmpMetadata();
    ~ExportTmpMetadata() override;

    bool Load(kx::kxBaseStream& stream) override;
    bool PostLink(kx::kxBaseStream& stream) override;
    bool Save(kx::kxBaseStream& stream) const override;
    bool Clone(kx::kxRttiInterface*& target) const override;
    void SetName(const std::string& name) override;
    const std::string& GetName() const override;

    geomexport::ExportPartEntry* partEntry = nullptr;
    geomexport::ExportInstanceEntry* instanceEntry = nullptr;
    const HierarchyExportResult* hierarchyItem = nullptr;
    geomexport::SourceModelEntry* sourceModelEntry = nullptr;
    kx::kxMaterialState* materialState = nullptr;
    Wm4::Vector3<float> workingSetScale;  // (1, 1, 1)
    int32_t sourceModelId = 0;            // 0: the node shows no geometry
    uint32_t variantIndex = 0;            // 1-based variant of the node's part, 0 before detection
    bool isFirstVariant = false;
};

}  // namespace solvers
}  // namespace tq
