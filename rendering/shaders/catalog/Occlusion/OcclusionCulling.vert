#version 130
// One point per test item on the item's texel of the result texture (x in device coordinates, the
// row turned into y by uYOffset); its box (centre, half extent) tested against the six frustum
// planes and, with CUT_PLANES, the cut planes, then projected to a screen box of the pyramid's first
// level with its nearest depth. With LIGHT_CULLING the box is a light's, and a camera inside its
// reach sees the light without a pyramid test.
in vec2 vertexPosition;
in vec3 vertexTCoord0;
in vec3 vertexTCoord1;
uniform float uYOffset;
uniform mat4 TransMatrix;
uniform vec2 viewport;
struct Plane {
    vec3 Normal;
    float Constant;
};
uniform Plane Planes[6];
#ifdef LIGHT_CULLING
uniform mat4 ViewMatrix;
uniform mat4 InvProjMatrix;
#endif
#include "Common/cutplane.inc"

flat out vec4 screenBox;  // first-level texels: min x, min y, max x, max y
flat out float boxDepth;  // nearest window depth of the box
flat out int boxState;    // 0 pyramid test, 1 visible without test, 2 outside the frustum
flat out float boxCut;    // 1 when the cut planes take the whole box away

#ifdef CUT_PLANES_GROUPED
// Cut when a plane of group 0, or every enabled plane of another group, rejects the whole box.
bool isBoxCutGrouped(vec3 center, vec3 halfExtent) {
    bool groupCut[8] = bool[8](false, false, false, false, false, false, false, false);
    bool groupUsed[8] = bool[8](false, false, false, false, false, false, false, false);
    for (int i = 0; i < 16; ++i) {
        if (i >= CutPlaneQty) break;
        int g = CutPlaneGroupId[i] & 7;
        vec3 n = CutPlaneEqs[i].xyz;
        bool rejects = dot(n, center) + CutPlaneEqs[i].w < -dot(abs(n), halfExtent);
        if (g == 0 && rejects) return true;
        groupCut[g] = groupUsed[g] ? (groupCut[g] && rejects) : rejects;
        groupUsed[g] = true;
    }
    for (int g = 1; g < 8; ++g) {
        if (groupUsed[g] && groupCut[g]) return true;
    }
    return false;
}
#endif

void main() {
    vec3 c = vertexTCoord0;
    vec3 h = vertexTCoord1;
    gl_Position = vec4(vertexPosition.x, -1.0 + vertexPosition.y * uYOffset, 0.0, 1.0);
    gl_PointSize = 1.0;
    boxCut = 0.0;
#ifdef CUT_PLANES
#ifdef CUT_PLANES_GROUPED
    if (isBoxCutGrouped(c, h)) boxCut = 1.0;
#else
    if (isBoxCut(c, h)) boxCut = 1.0;
#endif
#endif
    boxState = 0;
    screenBox = vec4(0.0);
    boxDepth = 0.0;
    for (int k = 0; k < 6; ++k) {
        if (dot(Planes[k].Normal, c) + Planes[k].Constant < -dot(abs(Planes[k].Normal), h)) boxState = 2;
    }
    if (boxState != 0) return;
#ifdef LIGHT_CULLING
    vec4 viewCentre = ViewMatrix * vec4(c, 1.0);
    if (length(viewCentre.xyz) <= length(h)) {
        boxState = 1;
        return;
    }
#endif
    vec2 lo = vec2(1e30);
    vec2 hi = vec2(-1e30);
    float nearest = 1.0;
    for (int i = 0; i < 8; ++i) {
        vec3 corner = c + h * vec3((i & 1) != 0 ? 1.0 : -1.0, (i & 2) != 0 ? 1.0 : -1.0, (i & 4) != 0 ? 1.0 : -1.0);
        vec4 clip = TransMatrix * vec4(corner, 1.0);
        if (clip.w <= 1e-6) {
            boxState = 1;  // the box reaches behind the eye: kept
            return;
        }
        vec3 ndc = clip.xyz / clip.w;
        lo = min(lo, ndc.xy);
        hi = max(hi, ndc.xy);
        nearest = min(nearest, ndc.z * 0.5 + 0.5);
    }
    screenBox = vec4((lo * 0.5 + 0.5) * viewport, (hi * 0.5 + 0.5) * viewport);
    boxDepth = max(nearest, 0.0);
}
