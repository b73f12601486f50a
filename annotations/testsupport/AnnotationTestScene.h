#pragma once

#include <vector>

#include "kxAnnotation/kxCadAnnotationRendererInterface.h"

namespace kxtest {

// A renderer interface that keeps no data of its own: what preprocessing needs is its view bookkeeping.
struct AnnotationTestScene : kx::CadAnnotationRendererInterface {
    AnnotationTestScene() : CadAnnotationRendererInterface(kx::kxPointer<kx::kxNode>(new kx::kxNode())) {}
    const kx::kxBoundingVolume* getAnnotationBoundingVolume(
        unsigned, unsigned long, kx::kxGenericTransformation<float>*) const override {
        return nullptr;
    }
    unsigned createSubClassData(const ViewInstance&) override { return 0; }
    void processSubClassData(const ViewInstance&) override {}
    bool updateSubClassDataPositions(unsigned, const ViewInstance&) override { return false; }
    void releaseSubClassData(unsigned) override {}
    const kx::kxBoundingVolume* getViewBoundingVolume(unsigned,
                                                      std::vector<const kx::kxBoundingVolume*>*) override {
        return nullptr;
    }
};

}  // namespace kxtest
