#pragma once
// tq::solvers::ExportTaskContext: the part of one task item of an export payload that the three
// export kinds share (working sets with their ghosting, cut-plane exemption, colour and transform
// operations; cut planes by group), read by fromVariant; the float representation reader of the
// payload's numbers; and the record of one node of the geometric export's hierarchy.
//
// Files: src/ExportTaskContext.cpp (fromVariant, records), src/FloatRepresentation.cpp.
//
// Payload numbers (ParseVariantFloatRepresentation): a JSON string is Base64 (standard alphabet) of
// count little-endian binary32 or binary64 numbers (the decoded length tells which); for count 1 a
// JSON number; for count 2 or more an array of exactly count numbers. NaN and infinities are refused.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxVariant.h"
#include "wm4/Wm4ColorRGB.h"
#include "wm4/Wm4Matrix3.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/kxGenericTransformation.h"

namespace jsonschema {
class ObjectReader;
}

namespace tq {
namespace solvers {

class ExportTaskContext {
public:
    enum class GhostingMode : int32_t { Unchanged = 0, Ghosted = 1, NotGhosted = 2 };
    enum class CutPlaneMode : int32_t { Unchanged = 0, Applied = 1, Ignored = 2 };
    enum class ColorModifierMode : int32_t { None = 0, Color = 1, CadColor = 2 };
    enum class OperationType : int32_t { Transform = 0, ExplodedView = 1 };

    class TransformOperationInterface {
    public:
        virtual ~TransformOperationInterface() = default;
        virtual OperationType getOperationType() const = 0;
    };

    class TransformParameters : public TransformOperationInterface {
    public:
        ~TransformParameters() override = default;
        OperationType getOperationType() const override { return OperationType::Transform; }
        kx::kxGenericTransformation<float> transformation;  // identity by default
    };

    class ExplodedViewParameters : public TransformOperationInterface {
    public:
        ExplodedViewParameters();
        ~ExplodedViewParameters() override = default;
        OperationType getOperationType() const override { return OperationType::ExplodedView; }
        Wm4::Vector3<float> center;        // zero by default
        Wm4::Matrix3<float> offsetMatrix;  // all entries 0 by default ("explodedviewmatrix")
    };

    struct WorkingSetParams {
        WorkingSetParams();
        WorkingSetParams(WorkingSetParams&&) = default;
        WorkingSetParams& operator=(WorkingSetParams&&) = default;
        WorkingSetParams(const WorkingSetParams&) = delete;
        WorkingSetParams& operator=(const WorkingSetParams&) = delete;

        int64_t workingSetId = 0;
        GhostingMode ghostingMode = GhostingMode::Unchanged;
        CutPlaneMode cutPlaneMode = CutPlaneMode::Unchanged;
        ColorModifierMode colorModifierMode = ColorModifierMode::None;
        Wm4::ColorRGB color;  // INVALID by default; meaningful with ColorModifierMode::Color
        std::vector<std::unique_ptr<TransformOperationInterface>> transformOperations;  // in order
    };

    struct CutPlaneParams {
        Wm4::Vector3<float> location;  // a point of the plane
        Wm4::Vector3<float> normal;    // as given, not normalised
    };

    std::vector<WorkingSetParams> workingSets;                // in payload order
    std::vector<std::vector<CutPlaneParams>> cutPlaneGroups;  // ascending group number

    // Reads the common part of one task item (the reader's object; keys looked up one level at a time).
    // Appends to this context; false at the first malformed value, after one CRITICAL line. What was
    // appended before the failure stays (a failing cut plane stores no cut plane at all). Cut planes
    // without an integer "group" get groups of their own, -1, -2, ... in payload order.
    bool fromVariant(const jsonschema::ObjectReader& item);
    bool fromVariant(const kx::kxVariant::kxVariantMapImpl& item);

    // count floats of value into out (room for count). error is cleared, then holds one of
    // "invalid size for a base64 float representation", "unexpected variant", "unexpected number of
    // array elements", "invalid number (NaN or Inf) in float representation". scratch (may be null)
    // holds the decoded Base64 bytes; one caller's buffer, not shared between threads.
    static bool ParseVariantFloatRepresentation(const kx::kxVariant& value, float* out, std::size_t count,
                                                std::string& error, std::vector<char>* scratch);
};

// One node of the hierarchy of the geometric export (filled by the plug-in).
struct HierarchyExportResult {
    HierarchyExportResult();

    uint32_t partInstanceId = 0;
    uint32_t parentPartInstanceId = 0;
    uint32_t partId = 0;
    int32_t geometryId = 0;  // 0 or less: no geometry
    int32_t linkId = 0;
    std::vector<std::string> partMetadataDocIds;
    std::vector<std::string> linkMetadataDocIds;
    std::vector<std::string> instanceMetadataDocIds;
    kx::kxGenericTransformation<float> transformation;
    int32_t shortValue = 0;  // a 16-bit value of the reply, sign-extended
    bool leafFlag = true;
};

}  // namespace solvers
}  // namespace tq
