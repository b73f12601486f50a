#version 130
// Edge highlight: a pixel whose neighbours (scale pixels away) lie at another depth than the
// surface's footprint allows is an outline pixel; with EH_EDGE_AND_FLAT a crease (neighbour normal
// more than about 37 degrees off) is one too. Outline pixels take the edge colour.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#endif
uniform float pixelViewSizeAtNear;
uniform vec2 nearFar;
uniform vec2 viewportInv;
uniform float sceneUnit;
uniform float scale;
uniform vec3 edgeColor;
in vec2 texCoord;
out vec4 fragColor;

#ifdef LIGHTING_DATA
// View distance of the surface under a pixel; 0 where nothing was drawn.
float viewDistance(vec2 at) { return abs(getReconstructedDepth(at).z); }

float edgeWeight(vec2 at, float depth, vec3 normal) {
    // Neighbours past the border are the border's own texels.
    at = clamp(at, 0.5 * viewportInv, 1.0 - 0.5 * viewportInv);
    float other = viewDistance(at);
    if ((depth == 0.0) != (other == 0.0)) return 1.0;
    if (depth == 0.0) return 0.0;
    // World size of one pixel at this depth, in scene units.
    float footprint = pixelViewSizeAtNear * depth / max(nearFar.x, 1e-6) / max(sceneUnit, 1e-6);
    float allowed = max(0.02 * depth, 4.0 * footprint);
    if (abs(other - depth) > allowed) return 1.0;
#ifdef EH_EDGE_AND_FLAT
    vec3 otherNormal = getNormal(at);
    if (dot(normal, normal) > 0.0 && dot(otherNormal, otherNormal) > 0.0 &&
        dot(normalize(normal), normalize(otherNormal)) < 0.8)
        return 1.0;
#endif
    return 0.0;
}
#endif

void main() {
#ifdef LIGHTING_DATA
    vec4 image = getIn(texCoord);
    float depth = viewDistance(texCoord);
    vec3 normal = getNormal(texCoord);
    vec2 step = viewportInv * max(scale, 1.0);
    float edge = max(max(edgeWeight(texCoord + vec2(step.x, 0.0), depth, normal),
                         edgeWeight(texCoord - vec2(step.x, 0.0), depth, normal)),
                     max(edgeWeight(texCoord + vec2(0.0, step.y), depth, normal),
                         edgeWeight(texCoord - vec2(0.0, step.y), depth, normal)));
    fragColor = vec4(mix(image.rgb, edgeColor, edge), max(image.a, edge));
#else
    fragColor = vec4(0.0);
#endif
}
