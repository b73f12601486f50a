#version 130
// Low-definition occluders: the geometry id in three 16-bit float digits, cut away by the cut planes.
#include "Common/cutplane.inc"
#include "zqGraphics/zqGBufferId.inc"
flat in int geometryId;
in vec3 viewPosition;
out vec4 fragId;
void main() {
#ifdef CUT_PLANES
    if (isPointCut(viewPosition, 0)) discard;
#endif
    fragId = vec4(zqIdDigits(geometryId), 1.0);
}
