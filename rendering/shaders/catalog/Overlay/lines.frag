#version 130
// Overlay lines in edgeColor (or the vertex colour), by variant:
//   DASHED         dashes of 4 pixels every 8 pixels;
//   DASHED_HIDDEN  solid where visible, dashed where the scene hides the line;
//   DEPTH_CULLED   nothing where the scene hides the line;
//   BACK_FACED     dashed beyond lineCenter (view space), solid in front of it.
#include "Overlay/overlayDepth.inc"
uniform vec3 edgeColor;
uniform vec4 lineCenter;
in vec4 sceneClip;
in vec3 viewPosition;
flat in vec4 anchorClip;
#ifdef VERTEX_COLOR
in vec4 lineColor;
#endif
out vec4 fragColor;

// In a gap of the dash pattern, measured in pixels from one end of the segment.
bool inDashGap() {
    vec2 ndc = sceneClip.xy / sceneClip.w;
    vec2 pixelsPerUnit = 1.0 / max(abs(vec2(dFdx(ndc.x), dFdy(ndc.y))), vec2(1e-7));
    float along = length((ndc - anchorClip.xy / anchorClip.w) * pixelsPerUnit);
    return mod(along, 8.0) >= 4.0;
}

void main() {
#ifdef VERTEX_COLOR
    vec4 color = lineColor;
#else
    vec4 color = vec4(edgeColor, 1.0);
#endif
#if defined(DASHED)
    if (inDashGap()) discard;
#elif defined(DASHED_HIDDEN)
    if (isHidden(windowDepth(sceneClip)) && inDashGap()) discard;
#elif defined(BACK_FACED)
    if (viewPosition.z < lineCenter.z && inDashGap()) discard;
#endif
#ifdef DEPTH_CULLED
    if (isHidden(windowDepth(sceneClip))) discard;
#endif
    fragColor = color;
}
