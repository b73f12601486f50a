#version 130
// Material colour of each G-buffer pixel without lighting; (0, 0, 0, 1) where there is no geometry.
// Built without the lighting-data block it draws opaque red.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#include "Solver/slvShadingMaterialUtils.inc"
#endif
uniform sampler2D DepthMap;  // view-space positions; no geometry where z = 0 or the id is 0
in vec2 texCoord;
out vec4 fragColor;
void main() {
#ifdef LIGHTING_DATA
    vec3 p = texture(DepthMap, texCoord).xyz;
    if (p.z == 0.0 || slvJoinDigits(getInstanceID(texCoord)) < 0.5) {
        fragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    fragColor = vec4(slvMaterialColor(slvMaterialIndex(texCoord)), 1.0);
#else
    fragColor = vec4(1.0, 0.0, 0.0, 1.0);
#endif
}
