#pragma once
// The length unit of a loaded model, carried by its top node: factor = metres per model unit
// (0.001 for a model in millimetres, 0.0254 for inches).

#include <cstdint>

#include "kxSceneGraph/kxMetadataInterface.h"

namespace kx {

class kxWorldUnitsMetaData : public kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 11;
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxWorldUnitsMetaData(double factor = 1.0)
        : kxMetadataInterface(MetadataTypeId), mFactor(factor) {}
    ~kxWorldUnitsMetaData() override;

    double getFactor() const { return mFactor; }
    void setFactor(double factor) { mFactor = factor; }

private:
    double mFactor;  // metres per model unit
};

}  // namespace kx
