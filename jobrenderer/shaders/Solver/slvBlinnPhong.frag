#version 130
// Blinn-Phong shading of the G-buffer under one white head light travelling along -z (view space):
// ((0.6 + 0.4 lambert) C + 0.4 x 0.15 s, 1), C the material colour, lambert = max(N.z, 0),
// s = min(max(H.N, 0)^4, 1) with H halfway between the light and the viewer; (0, 0, 0, 1) where
// there is no geometry. Built without the lighting-data block it draws opaque red.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#include "Solver/slvShadingMaterialUtils.inc"
#endif
uniform sampler2D DepthMap;  // view-space positions; no geometry where z = 0 or the id is 0
in vec2 texCoord;
out vec4 fragColor;
const float kAmbient = 0.6;
const float kLighting = 0.4;
const float kSpecular = 0.15;
const float kShininess = 4.0;
void main() {
#ifdef LIGHTING_DATA
    vec3 p = texture(DepthMap, texCoord).xyz;
    if (p.z == 0.0 || slvJoinDigits(getInstanceID(texCoord)) < 0.5) {
        fragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec3 color = slvMaterialColor(slvMaterialIndex(texCoord));
    vec3 n = getNormal(texCoord);
    vec3 toLight = vec3(0.0, 0.0, 1.0);
    vec3 toViewer = normalize(-p);
    float lambert = max(dot(toLight, n), 0.0);
    float s = 0.0;
    if (lambert > 0.0) {
        vec3 h = normalize(toLight + toViewer);
        s = min(pow(max(dot(h, n), 0.0), kShininess), 1.0);
    }
    fragColor = vec4((kAmbient + kLighting * lambert) * color + vec3(kLighting * s * kSpecular), 1.0);
#else
    fragColor = vec4(1.0, 0.0, 0.0, 1.0);
#endif
}
