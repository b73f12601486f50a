#version 130
// DRAW_GLYPH_RASTER: the vertex colour where the glyph atlas covers at least half the pixel;
// DRAW_RASTER_FRAGMENT: the raster's own colour where it is at least half opaque.
#include "Annotation/annotationCommon.inc"
#include "Annotation/annotationFragment.inc"
uniform sampler2D uSampledTexture;
in vec3 vColor;
in vec2 vTexCoord;
flat in float vId;
flat in float vZGroup;
flat in float vVisible;
flat in float vLevel;
void main() {
    if (vVisible < 0.5) discard;
    if (!annotationZGroupTest(vZGroup, vLevel)) discard;
    vec4 texel = texture(uSampledTexture, vTexCoord);
    if (texel.a < 0.5) discard;
#if defined(DRAW_RASTER_FRAGMENT)
    gl_FragData[0] = vec4(texel.rgb, 1.0);
#else
    gl_FragData[0] = vec4(vColor, 1.0);
#endif
    gl_FragData[1] = annotationPickingColor(vId);
}
