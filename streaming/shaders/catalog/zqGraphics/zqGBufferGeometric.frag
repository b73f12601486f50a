#version 130
// Fragment stage of the high-definition G-buffer fill. Hidden instances are discarded, and so are
// instances of the other layer (opaque: transparent and not selected; TRANSPARENT: not transparent
// or selected), then cut fragments (CUT_PLANES, unless ST_IGNORE_CUT_PLANE). Outputs:
//   G-buffer:   (view normal, material digit 0), (id digits 0 to 2, material digit 1) and, with
//               GBUFFER_EXTENDED_FOR_FEATURES, (normalised view depth, view depth, 0, 1);
//   FOR_FEATURES: the feature flag byte in red, for lines not hidden by the G-buffer's surface;
//   DRAW_CUT_PLANE_EDGES: a dark edge where the surface meets an enabled cut plane.
#include "zqGraphics/zqGBufferId.inc"
#include "Common/cutplane.inc"
uniform vec2 ViewSpaceZNormParameters;  // near, 1 / (far - near)
#ifdef FOR_FEATURES
uniform sampler2D ObjectIDTexture;
uniform sampler2D TriangleIDTexture;
uniform vec2 ScreenSize;
uniform float uZOffset;
uniform float uZOffsetNormalized;
uniform vec3 uPickRayOrigin;
uniform vec3 uPickRayDir;
uniform vec3 uPickRayUpdateInfo;
flat in int featureCode;
#endif
flat in int geometryId;
flat in int stateByte;
in vec3 viewNormal;
in float materialId;
in vec3 worldPosition;
in float viewDepth;

void main() {
    bool hidden = zqHasState(stateByte, ST_HIDE_STATE_VALUE);
    bool transparent = zqHasState(stateByte, ST_TRANSPARENT_STATE_VALUE);
    bool selected = zqHasState(stateByte, ST_SELECTED_STATE_VALUE);
#ifdef TRANSPARENT
    if (hidden || selected || !transparent) discard;
#else
    if (hidden || (transparent && !selected)) discard;
#endif
#ifdef CUT_PLANES
    if (!zqHasState(stateByte, ST_IGNORE_CUT_PLANE) && isPointCut(worldPosition, 0)) discard;
#endif
    float depthNorm = (viewDepth - ViewSpaceZNormParameters.x) * ViewSpaceZNormParameters.y;
#if defined(FOR_FEATURES)
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    int surfaceId = zqIdFromDigits(texelFetch(ObjectIDTexture, pixel, 0).rgb);
    float surfaceDepth = texelFetch(TriangleIDTexture, pixel, 0).r;
    if (surfaceId != 0 && surfaceId != geometryId && depthNorm > surfaceDepth + uZOffsetNormalized) discard;
    gl_FragData[0] = vec4(float(featureCode) / 255.0, 0.0, 0.0, 1.0);
#elif defined(DRAW_CUT_PLANE_EDGES)
    float closest = 1e30;
#ifdef CUT_PLANES
    for (int i = 0; i < 16; ++i) {
        if (i >= CutPlaneQty) break;
        float d = abs(dot(CutPlaneEqs[i].xyz, worldPosition) + CutPlaneEqs[i].w);
        closest = min(closest, d / max(fwidth(d), 1e-12));
    }
#endif
    if (closest > 1.0) discard;
    gl_FragData[0] = vec4(0.05, 0.05, 0.05, 1.0);
#else
    gl_FragData[0] = vec4(normalize(viewNormal), zqDigit(materialId, 0));
    gl_FragData[1] = vec4(zqIdDigits(geometryId), zqDigit(materialId, 1));
#ifdef GBUFFER_EXTENDED_FOR_FEATURES
    gl_FragData[2] = vec4(depthNorm, viewDepth, 0.0, 1.0);
#endif
#endif
}
