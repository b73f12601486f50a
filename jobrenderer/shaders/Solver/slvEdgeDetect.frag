#version 130
// Outlines: the lit colour is darkened to mix(black, c, 0.6) where the instance identifier differs
// from one of the four neighbours OutlineWidthPx pixels away or, with the feature layer
// (GBUFFER_EXTENDED_FOR_FEATURES), where the pixel lies on a feature. Other pixels keep their colour.
// Built without the lighting-data block it draws opaque red.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#include "zqGraphics/zqGBufferId.inc"
#endif
uniform float OutlineWidthPx;
in vec2 texCoord;
out vec4 fragColor;
#ifdef LIGHTING_DATA
int idAt(vec2 p) { return zqIdFromDigits(getInstanceID(p)); }
#endif
void main() {
#ifdef LIGHTING_DATA
    vec4 c = getIn(texCoord);
    vec2 step = vec2(OutlineWidthPx) / vec2(getInSize());
    int id = idAt(texCoord);
    bool edge = idAt(texCoord + vec2(step.x, 0.0)) != id || idAt(texCoord + vec2(0.0, step.y)) != id ||
                idAt(texCoord - vec2(step.x, 0.0)) != id || idAt(texCoord - vec2(0.0, step.y)) != id;
#ifdef GBUFFER_EXTENDED_FOR_FEATURES
    edge = edge || getFeatureType(texCoord) != 0.0;
#endif
    fragColor = edge ? mix(vec4(0.0, 0.0, 0.0, 1.0), c, 0.6) : c;
#else
    fragColor = vec4(1.0, 0.0, 0.0, 1.0);
#endif
}
