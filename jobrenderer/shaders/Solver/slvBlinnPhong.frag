#version 130
// Blinn-Phong shading of the G-buffer: ((0.6 + 0.4 lambert) C + 0.4 x 0.15 s, 1), C the material
// colour, lambert = max(N.L, 0), s = min(max(H.N, 0)^4, 1) with H halfway between the light and the
// viewer; (0, 0, 0, 1) where there is no geometry. The light is one white head light travelling
// along -z (view space), or, with DIRECTIONAL_LIGHT, POINT_LIGHT or SPOT_LIGHT, the light of the
// uLight uniforms, whose colour times intensity and attenuation scale the 0.4 share: FAR_ATTENUATION
// fades point and spot lights from AttenuationData.y to AttenuationData.z, spots fade from the inner
// angle (AttenuationData.w) to the cut-off (radians). Built without the lighting-data block it draws
// opaque red.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#include "Solver/slvShadingMaterialUtils.inc"
#endif
#if defined(DIRECTIONAL_LIGHT) || defined(POINT_LIGHT) || defined(SPOT_LIGHT)
#define SLV_SCENE_LIGHT
struct LightParameters {
    vec3 LightPosition;   // view space
    vec3 LightDirection;  // view space, unit
    vec4 AttenuationData;
    vec3 LightDiffuseColor;
    float LightIntensity;
    float SpotCutOff;
};
uniform LightParameters uLight;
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
    vec3 toViewer = normalize(-p);
#ifdef SLV_SCENE_LIGHT
    float attenuation = 1.0;
#ifdef DIRECTIONAL_LIGHT
    vec3 toLight = -uLight.LightDirection;
#else
    vec3 towards = uLight.LightPosition - p;
    float d = length(towards);
    vec3 toLight = towards / max(d, 1e-6);
#ifdef FAR_ATTENUATION
    attenuation = clamp((uLight.AttenuationData.z - d) /
                            max(uLight.AttenuationData.z - uLight.AttenuationData.y, 1e-6), 0.0, 1.0);
#endif
#ifdef SPOT_LIGHT
    float cosOuter = cos(uLight.SpotCutOff);
    float cosInner = cos(min(uLight.AttenuationData.w, uLight.SpotCutOff));
    attenuation *= clamp((dot(-toLight, uLight.LightDirection) - cosOuter) / max(cosInner - cosOuter, 1e-4),
                         0.0, 1.0);
#endif
#endif
#else
    vec3 toLight = vec3(0.0, 0.0, 1.0);
#endif
    float lambert = max(dot(toLight, n), 0.0);
    float s = 0.0;
    if (lambert > 0.0) {
        vec3 h = normalize(toLight + toViewer);
        s = min(pow(max(dot(h, n), 0.0), kShininess), 1.0);
    }
#ifdef SLV_SCENE_LIGHT
    vec3 light = uLight.LightDiffuseColor * (uLight.LightIntensity * attenuation);
    fragColor = vec4(kAmbient * color + kLighting * light * (lambert * color + vec3(s * kSpecular)), 1.0);
#else
    fragColor = vec4((kAmbient + kLighting * lambert) * color + vec3(kLighting * s * kSpecular), 1.0);
#endif
#else
    fragColor = vec4(1.0, 0.0, 0.0, 1.0);
#endif
}
