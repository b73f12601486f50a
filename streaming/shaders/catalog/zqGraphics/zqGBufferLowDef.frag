#version 130
// Low-definition G-buffer fill. A fragment is discarded by its state byte:
//   opaque layer:                hidden, hide-low-definition, or transparent and not selected
//   TRANSPARENT:                 hidden, not transparent, hide-low-definition, or selected
//   ONLY_LOW_DEF (either layer): the same without the hide-low-definition term
// then by the cut planes unless ST_IGNORE_CUT_PLANE. Outputs: (view normal, material digit 0),
// (id digits 0 to 2, material digit 1), (normalised view depth, view depth, 0, 1).
#include "zqGraphics/zqGBufferId.inc"
#include "Common/cutplane.inc"
uniform vec2 ViewSpaceZNormParameters;  // near, 1 / (far - near)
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
#ifdef ONLY_LOW_DEF
    bool hideLowDef = false;
#else
    bool hideLowDef = zqHasState(stateByte, ST_HIDELOWDEF);
#endif
#ifdef TRANSPARENT
    if (hidden || !transparent || hideLowDef || selected) discard;
#else
    if (hidden || hideLowDef || (transparent && !selected)) discard;
#endif
#ifdef CUT_PLANES
    if (!zqHasState(stateByte, ST_IGNORE_CUT_PLANE) && isPointCut(worldPosition, 0)) discard;
#endif
    gl_FragData[0] = vec4(normalize(viewNormal), zqDigit(materialId, 0));
    gl_FragData[1] = vec4(zqIdDigits(geometryId), zqDigit(materialId, 1));
    gl_FragData[2] = vec4((viewDepth - ViewSpaceZNormParameters.x) * ViewSpaceZNormParameters.y, viewDepth, 0.0, 1.0);
}
