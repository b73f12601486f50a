#version 130
// Outlines: a pixel whose instance id differs from the neighbour uOutlineWidth pixels away, left,
// right, below or above, is darkened by uOutlineFactor; the others keep their colour.
uniform sampler2D uColorMap;
uniform sampler2D uIdMap;  // unpacked RGB8 ids
uniform vec2 uPixelSize;    // 1 / texture size
uniform float uOutlineWidth;
uniform float uOutlineFactor;
in vec2 texCoord;
out vec4 fragColor;
bool differs(vec3 id, vec2 offset) {
    vec3 other = texture(uIdMap, texCoord + offset * uPixelSize).rgb;
    return any(greaterThan(abs(other - id), vec3(0.5 / 255.0)));
}
void main() {
    vec4 color = texture(uColorMap, texCoord);
    vec3 id = texture(uIdMap, texCoord).rgb;
    float w = uOutlineWidth;
    bool edge = differs(id, vec2(-w, 0.0)) || differs(id, vec2(w, 0.0)) || differs(id, vec2(0.0, -w)) ||
                differs(id, vec2(0.0, w));
    fragColor = edge ? vec4(color.rgb * uOutlineFactor, max(color.a, 1.0)) : color;
}
