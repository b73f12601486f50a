#version 130
// Last level of the depth pyramid: farthest and nearest of the parent texels under the destination
// texel, the parent's texel size given both whole and halved.
uniform sampler2D uParentLevel;
uniform vec2 uParentLevelNormalizedPixelSize;
uniform vec2 uParentLevelNormalizedHalfPixelSize;
in vec2 texCoord;
out vec4 fragColor;

void main() {
    ivec2 parentSize = ivec2(1.0 / uParentLevelNormalizedPixelSize + 0.5);
    ivec2 base = 2 * ivec2(floor(gl_FragCoord.xy));
    ivec2 limit = parentSize - 1;
    vec2 result = vec2(0.0, 1.0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            vec2 v = texelFetch(uParentLevel, min(base + ivec2(x, y), limit), 0).rg;
            result = vec2(max(result.x, v.r), min(result.y, v.g));
        }
    }
    fragColor = vec4(result, 0.0, 1.0);
}
