#version 130
// Middle levels of the depth pyramid: farthest and nearest of the four parent texels under the
// destination texel.
uniform sampler2D uParentLevel;
uniform vec2 uParentLevelNormalizedHalfPixelSize;
in vec2 texCoord;
out vec4 fragColor;

void main() {
    ivec2 parentSize = ivec2(0.5 / uParentLevelNormalizedHalfPixelSize + 0.5);
    ivec2 base = 2 * ivec2(floor(gl_FragCoord.xy));
    ivec2 limit = parentSize - 1;
    vec2 a = texelFetch(uParentLevel, min(base, limit), 0).rg;
    vec2 b = texelFetch(uParentLevel, min(base + ivec2(1, 0), limit), 0).rg;
    vec2 c = texelFetch(uParentLevel, min(base + ivec2(0, 1), limit), 0).rg;
    vec2 d = texelFetch(uParentLevel, min(base + ivec2(1, 1), limit), 0).rg;
    fragColor = vec4(max(max(a.r, b.r), max(c.r, d.r)), min(min(a.g, b.g), min(c.g, d.g)), 0.0, 1.0);
}
