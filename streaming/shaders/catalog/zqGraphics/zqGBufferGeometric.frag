#version 130
// Fragment stage of the high-definition G-buffer fill. Hidden instances are discarded, and so are
// instances of the other layer (opaque: transparent and not selected; TRANSPARENT: not transparent
// or selected), then cut fragments (CUT_PLANES, unless ST_IGNORE_CUT_PLANE). Outputs:
//   G-buffer:   (view normal, material digit 0), (id digits 0 to 2, material digit 1) and, with
//               GBUFFER_EXTENDED_FOR_FEATURES, (normalised view depth, view depth, 0, 1);
//   FOR_FEATURES: the feature flag byte in red, for lines not behind the G-buffer's surface, the
//               line's own part's included: a line passes within uZOffsetNormalized plus the
//               surface's depth change over one pixel (a line of two pixels' width lies up to a pixel
//               off the face it sits on) of the surface's depth;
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

#ifdef FOR_FEATURES
// The normalised view depth of the surface at q, false where no surface covers q or q lies outside.
bool surfaceDepthAt(ivec2 q, out float depth) {
    ivec2 size = textureSize(ObjectIDTexture, 0);
    if (q.x < 0 || q.y < 0 || q.x >= size.x || q.y >= size.y) return false;
    if (zqIdFromDigits(texelFetch(ObjectIDTexture, q, 0).rgb) == 0) return false;
    depth = texelFetch(TriangleIDTexture, q, 0).r;
    return true;
}

// The surface's depth change from p over one pixel along step: the smaller of the two sides' (a depth
// step on one side is no slope), the one side's where the other has no surface, 0 without either.
float surfaceSlope(ivec2 p, float here, ivec2 step) {
    float a, b;
    bool hasA = surfaceDepthAt(p + step, a), hasB = surfaceDepthAt(p - step, b);
    if (hasA && hasB) return min(abs(a - here), abs(b - here));
    if (hasA) return abs(a - here);
    if (hasB) return abs(b - here);
    return 0.0;
}
#endif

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
    float surfaceDepth;
    if (surfaceDepthAt(pixel, surfaceDepth)) {
        float reach = uZOffsetNormalized + surfaceSlope(pixel, surfaceDepth, ivec2(1, 0)) +
                      surfaceSlope(pixel, surfaceDepth, ivec2(0, 1));
        if (depthNorm > surfaceDepth + reach) discard;
    }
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
