/*
 * Registers a kxNode type that carries the kxLight given at construction.
 */
#include "kxSceneGraph/kxLightNode.h"

namespace kx {

const kxRtti kxLightNode::TYPE("kx.kxLightNode", &kxNode::TYPE);

kxLightNode::kxLightNode(kxLight* light) : mLight(light) {}
kxLightNode::~kxLightNode() = default;

}  // namespace kx
