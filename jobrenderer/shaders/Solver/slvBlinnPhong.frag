#version 130
// Blinn-Phong lighting of the G-buffer with a white head light: C x (ambient + share x diffuse) +
// specular, C the material colour of the pixel's geometry id; background pixels are transparent.
#include "Solver/slvShadingMaterialUtils.inc"
uniform sampler2D uNormalMap;  // view-space normal in rgb
uniform sampler2D uObjIdMap;   // id digits in rgb
const float kAmbient = 0.6;
const float kSpecular = 0.15;
const float kLightingShare = 0.4;
const float kShininess = 4.0;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    int id = slvJoinId(texture(uObjIdMap, texCoord).rgb);
    if (id == 0) {
        fragColor = vec4(0.0);
        return;
    }
    vec3 color = slvMaterialDiffuse(slvMaterialIndex(id)).rgb;
    vec3 normal = texture(uNormalMap, texCoord).rgb;
    float len = length(normal);
    normal = len > 0.0 ? normal / len : vec3(0.0, 0.0, 1.0);
    vec3 toLight = vec3(0.0, 0.0, 1.0);  // light at the eye, view along -z
    vec3 halfway = normalize(toLight + vec3(0.0, 0.0, 1.0));
    float diffuse = abs(dot(normal, toLight));
    float specular = pow(abs(dot(normal, halfway)), kShininess);
    fragColor = vec4(color * (kAmbient + kLightingShare * diffuse) + vec3(kSpecular * specular), 1.0);
}
