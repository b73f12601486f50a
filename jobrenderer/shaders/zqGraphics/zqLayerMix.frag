#version 130
// Mixes the lit opaque and ghost layers by depth over the background: the plain uBackgroundColor, or
// a checker ground plane with a horizon gradient. A ghost surface in front of the opaque one is
// greyed and weighs 1 - uGhostAlpha over opaque geometry; over the background it is composed with
// premultiplied alpha so that a transparent background stays transparent around it.
uniform sampler2D uOpaqueTexMap;
uniform sampler2D uOpaqueDepthMap;
uniform sampler2D uGhostTexMap;
uniform sampler2D uGhostDepthMap;
uniform float uGhostAlpha;
uniform vec4 uBackgroundColor;
uniform int uUseChecker;
uniform float uTiling;
uniform vec3 uCheckerColorIn;
uniform vec3 uCheckerColorOut;
uniform vec3 uCheckerColorDark;
uniform vec3 uCheckerColorLight;
uniform vec3 uPlaneViewNormal;
uniform vec3 uPlaneViewXAxis;
uniform vec3 uPlaneViewYAxis;
uniform vec3 uPlaneViewPosition;
uniform float uTexCoordNormalizationValue;
in vec2 texCoord;
in vec4 nearPoint;
in vec3 viewRay;
out vec4 fragColor;

vec3 checkerColor() {
    vec3 ray = normalize(viewRay);
    float k = dot(ray, uPlaneViewNormal);
    vec3 p = nearPoint.xyz / nearPoint.w;
    if (ray.z != 0.0) p = p + (-p.z / ray.z) * ray;
    if (k < 0.0) {
        vec3 q = p - uPlaneViewPosition;
        float s = -dot(q, uPlaneViewNormal) / k;
        q = q + s * ray;
        if (s > 0.0) {
            vec2 u = vec2(dot(q, uPlaneViewXAxis), dot(q, uPlaneViewYAxis)) * uTexCoordNormalizationValue;
            if (max(abs(u.x), abs(u.y)) <= 1.0) {
                u = (u + vec2(1.0)) * uTiling;
                vec2 m = mod(u, 2.0);
                bool light = (m.x < 1.0 && m.y < 1.0) || (m.x > 1.0 && m.y > 1.0);
                return light ? uCheckerColorLight : uCheckerColorDark;
            }
        }
    }
    return mix(uCheckerColorIn, uCheckerColorOut, abs(k));
}

void main() {
    float dO = texture(uOpaqueDepthMap, texCoord).r;
    float dG = texture(uGhostDepthMap, texCoord).r;
    vec3 cO = texture(uOpaqueTexMap, texCoord).rgb;
    vec3 cG = texture(uGhostTexMap, texCoord).rgb;
    float g = dot(cG, vec3(0.299, 0.587, 0.114));
    vec3 ghost = vec3(g);
    vec4 background = uUseChecker != 0 ? vec4(checkerColor(), 1.0) : uBackgroundColor;
    vec4 result = dO >= 1.0 ? background : vec4(cO, 1.0);
    if (dO > dG + 1.0 / 16777215.0) {
        if (dO < 1.0) {
            result = vec4(mix(ghost, result.rgb, uGhostAlpha), 1.0);
        } else {
            vec3 rgb = background.rgb * background.a;
            float a = background.a;
            rgb = rgb * (1.0 - uGhostAlpha) + ghost * uGhostAlpha;
            a = uGhostAlpha * (1.0 - a) + a;
            result = vec4(rgb / a, a);
        }
    }
    fragColor = result;
}
