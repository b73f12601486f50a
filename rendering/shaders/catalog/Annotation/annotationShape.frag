#version 130
// Outputs: 0 colour, 1 picking identifier, 2 (WRITE_Z_GROUPS) the frame texel. ENABLE_DASH_ARRAY
// cuts strokes by the dash lengths (view plane units, measured from the provoking vertex).
#include "Annotation/annotationCommon.inc"
#include "Annotation/annotationFragment.inc"
in vec3 vColor;
in vec2 vPlanePosition;
flat in vec2 vLineStart;
flat in float vId;
flat in float vZGroup;
flat in float vVisible;
flat in float vLevel;
#ifdef ENABLE_DASH_ARRAY
uniform float uDashArray[6];
uniform int uDashArraySize;

bool dashOn(float distance) {
    int count = uDashArraySize < 6 ? uDashArraySize : 6;
    float period = 0.0;
    for (int i = 0; i < 6; ++i) {
        if (i < count) period += max(uDashArray[i], 0.0);
    }
    // An odd list repeats once to make the pattern even.
    if (count - (count / 2) * 2 == 1) period *= 2.0;
    if (period <= 0.0) return true;
    float at = mod(distance, period);
    for (int i = 0; i < 12; ++i) {
        if (i >= 2 * count) break;
        int k = i < count ? i : i - count;
        float dash = max(uDashArray[k], 0.0);
        if (at < dash) return i - (i / 2) * 2 == 0;
        at -= dash;
    }
    return true;
}
#endif
void main() {
    if (vVisible < 0.5) discard;
    if (!annotationZGroupTest(vZGroup, vLevel)) discard;
#ifdef ENABLE_DASH_ARRAY
    if (uDashArraySize > 0 && !dashOn(length(vPlanePosition - vLineStart))) discard;
#endif
#if defined(WRITE_Z_GROUPS) && !defined(DRAW_FRAME_BACKGROUNDS)
    gl_FragData[0] = vec4(0.0);
#else
    gl_FragData[0] = vec4(vColor, 1.0);
#endif
    gl_FragData[1] = annotationPickingColor(vId);
#ifdef WRITE_Z_GROUPS
    gl_FragData[2] = annotationFrameTexel(vZGroup, vLevel);
#endif
}
