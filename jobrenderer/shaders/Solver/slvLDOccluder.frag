#version 130
// Low-definition occluders: the geometry id in three base-2048 digits (least significant in red),
// cut by the cut planes unless the item ignores them.
#include "zqGraphics/zqGBufferId.inc"
#include "Common/cutplane.inc"
flat in int geometryId;
flat in int stateByte;
in vec3 worldPosition;
out vec4 fragId;
void main() {
#ifdef CUT_PLANES
    if (!zqHasState(stateByte, ST_IGNORE_CUT_PLANE) && isPointCut(worldPosition, 0)) discard;
#endif
    float id = float(geometryId);
    fragId = vec4(zqDigit(id, 0), zqDigit(id, 1), zqDigit(id, 2), 1.0);
}
