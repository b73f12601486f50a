#pragma once
// A scene node that carries a light. The light keeps its own world-space placement; the node puts it
// in the tree, so that walks of the scene (light lists, hidden subtrees) find it.

#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {

class kxLightNode : public kxNode {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // Takes a reference on light (may be null).
    explicit kxLightNode(kxLight* light = nullptr);
    ~kxLightNode() override;

    kxLight* getLight() const { return mLight.get(); }
    void setLight(kxLight* light) { mLight = light; }

private:
    kxPointer<kxLight> mLight;  // shared, may be null
};

}  // namespace kx
