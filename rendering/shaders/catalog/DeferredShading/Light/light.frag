#version 130
// One light's contribution to a G-buffer pixel, added to the accumulation buffer (alpha 0).
// DIRECTIONAL_LIGHT, POINT_LIGHT or SPOT_LIGHT picks the light; FAR_ATTENUATION fades point and spot
// lights from the attenuation start (AttenuationData.y) to the end (AttenuationData.z); spots fade
// from the inner angle (AttenuationData.w, radians) to the cut-off. The illumination model comes in
// with ILLUMINATION_MODEL; without it the light is Lambertian.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#else
#define getColor(pTexCoord) (vec3(1.0))
#define getNormal(pTexCoord) (vec3(0.0))
#endif

uniform sampler2D DepthMap;  // view-space positions
uniform vec2 rviewport;

struct LightParameters {
    vec3 LightPosition;   // view space
    vec3 LightDirection;  // view space, unit
    vec4 AttenuationData;
    vec3 LightDiffuseColor;
    float LightIntensity;
    float SpotCutOff;  // radians
};
uniform LightParameters uLight;

#ifdef ILLUMINATION_MODEL
ILLUMINATION_TEMPLATE
#else
vec3 illuminate(vec3 N, vec3 L, vec3 V, vec3 albedo, vec3 lightColor) {
    return albedo * lightColor * max(dot(N, L), 0.0);
}
#endif

void main() {
    vec2 uv = gl_FragCoord.xy * rviewport;
    vec3 N = getNormal(uv);
    // No surface: the G-buffer was cleared to a zero normal there.
    if (dot(N, N) < 0.01) discard;
    N = normalize(N);
    vec3 P = texture(DepthMap, uv).xyz;
    vec3 V = normalize(-P);
    float attenuation = 1.0;
#if defined(DIRECTIONAL_LIGHT)
    vec3 L = -uLight.LightDirection;
#else
    vec3 toLight = uLight.LightPosition - P;
    float d = length(toLight);
    vec3 L = toLight / max(d, 1e-6);
#ifdef FAR_ATTENUATION
    float start = uLight.AttenuationData.y;
    float end = uLight.AttenuationData.z;
    attenuation = clamp((end - d) / max(end - start, 1e-6), 0.0, 1.0);
#endif
#if defined(SPOT_LIGHT)
    float cosOuter = cos(uLight.SpotCutOff);
    float cosInner = cos(min(uLight.AttenuationData.w, uLight.SpotCutOff));
    float cosAngle = dot(-L, uLight.LightDirection);
    attenuation *= clamp((cosAngle - cosOuter) / max(cosInner - cosOuter, 1e-4), 0.0, 1.0);
#endif
#endif
    vec3 light = uLight.LightDiffuseColor * uLight.LightIntensity;
    gl_FragColor = vec4(illuminate(N, L, V, getColor(uv), light) * attenuation, 0.0);
}
