#version 130
// Ambient and environment term of the BRDF pass: the ambient colour on the albedo, the environment's
// blurred irradiance along the normal and a Fresnel-weighted reflection. Background pixels (zero
// normal) get the background alpha.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#else
#define getColor(pTexCoord) (vec3(1.0))
#define getNormal(pTexCoord) (vec3(0.0))
#endif

uniform samplerCube CubeMap;
uniform sampler2D DepthMap;  // view-space positions
uniform float MipNumber;     // blurriest level of the environment used
uniform mat4 ViewMatrix;     // its 3 x 3 part turns view-space directions to world space
uniform vec3 Ambiant;
uniform float uBGAlpha;

in vec2 texCoord;

void main() {
    vec3 N = getNormal(texCoord);
    if (dot(N, N) < 0.01) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, uBGAlpha);
        return;
    }
    N = normalize(N);
    vec3 V = normalize(-texture(DepthMap, texCoord).xyz);
    vec3 R = reflect(-V, N);
    mat3 toWorld = mat3(ViewMatrix);
    float level = max(MipNumber, 0.0);
    vec3 irradiance = textureLod(CubeMap, toWorld * N, level).rgb;
    vec3 reflection = textureLod(CubeMap, toWorld * R, 0.5 * level).rgb;
    float fresnel = 0.04 + 0.96 * pow(1.0 - max(dot(N, V), 0.0), 5.0);
    vec3 albedo = getColor(texCoord);
    gl_FragColor = vec4(albedo * (Ambiant + 0.2 * irradiance) + 0.2 * fresnel * reflection, 1.0);
}
