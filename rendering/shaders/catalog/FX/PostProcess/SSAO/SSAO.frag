#version 130
// Screen-space ambient occlusion term: samples on a rotated pattern of rings around the pixel
// (sample_rad pixels across the outer ring, scaled by scale) occlude the pixel when they lie in
// front of its surface, weighted by the angle to the normal (less bias) and by distance. The result
// (1 unoccluded, 0 fully occluded) is in every channel. SCREENSHOT_HD_MODE doubles the samples.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#endif
uniform vec2 viewportInv;
uniform float sample_rad;
uniform float intensity;
uniform float scale;
uniform float bias;
uniform float sceneUnit;
in vec2 texCoord;
out vec4 fragColor;

#ifdef SCREENSHOT_HD_MODE
const int kRings = 4;
#else
const int kRings = 2;
#endif

#ifdef LIGHTING_DATA
vec3 viewPosition(vec2 at) { return getReconstructedDepth(at); }

float occlusion(vec2 at, vec3 position, vec3 normal) {
    at = clamp(at, 0.5 * viewportInv, 1.0 - 0.5 * viewportInv);
    vec3 neighbour = viewPosition(at);
    if (neighbour == vec3(0.0)) return 0.0;
    vec3 difference = (neighbour - position) / max(sceneUnit, 1e-6);
    float gap = length(difference);
    if (gap <= 0.0) return 0.0;
    return max(0.0, dot(normal, difference / gap) - bias) * (1.0 / (1.0 + gap * scale)) * intensity;
}
#endif

void main() {
#ifdef LIGHTING_DATA
    vec3 position = viewPosition(texCoord);
    vec3 normal = getNormal(texCoord);
    if (position == vec3(0.0) || dot(normal, normal) == 0.0) {
        fragColor = vec4(1.0);
        return;
    }
    normal = normalize(normal);
    // A per-pixel rotation instead of a noise texture.
    float angle = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453) * 6.2831853;
    mat2 rotation = mat2(cos(angle), sin(angle), -sin(angle), cos(angle));
    const vec2 kDirections[4] = vec2[4](vec2(1.0, 0.0), vec2(-1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, -1.0));
    float total = 0.0;
    int count = 0;
    for (int ring = 1; ring <= kRings; ++ring) {
        float radius = sample_rad * float(ring) / float(kRings);
        for (int j = 0; j < 4; ++j) {
            vec2 offset = rotation * kDirections[j] * radius * viewportInv;
            vec2 diagonal = vec2(offset.x * 0.707 - offset.y * 0.707, offset.x * 0.707 + offset.y * 0.707);
            total += occlusion(texCoord + offset * 0.5, position, normal);
            total += occlusion(texCoord + diagonal, position, normal);
            count += 2;
        }
    }
    float term = clamp(1.0 - total / float(count), 0.0, 1.0);
    fragColor = vec4(term, term, term, 1.0);
#else
    fragColor = vec4(1.0);
#endif
}
