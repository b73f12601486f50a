#version 130
// First level of the depth pyramid: the farthest (red) and nearest (green) depth over every source
// pixel under the destination pixel, the source being a viewport-sized depth texture.
uniform sampler2D uDepthMap;
uniform vec2 uViewportSrc;
uniform vec2 uViewportSrcHalfNormalizePixelSize;
uniform vec2 uViewportSrcNormalizePixelSize;
uniform vec2 uViewportDstHalfNormalizePixelSize;
in vec2 texCoord;
out vec4 fragColor;

void main() {
    vec2 destinationSize = 0.5 / uViewportDstHalfNormalizePixelSize;
    vec2 pixel = floor(gl_FragCoord.xy);
    ivec2 first = ivec2(floor(pixel * uViewportSrc / destinationSize));
    ivec2 last = ivec2(ceil((pixel + 1.0) * uViewportSrc / destinationSize)) - 1;
    ivec2 limit = ivec2(uViewportSrc) - 1;
    first = clamp(first, ivec2(0), limit);
    last = clamp(max(last, first), ivec2(0), limit);
    // At most 16 x 16 samples: wider footprints are sampled with a stride, edges included.
    ivec2 span = last - first;
    ivec2 stride = max(ivec2(1), (span + 15) / 16);
    float farthest = 0.0;
    float nearest = 1.0;
    for (int y = 0; y <= 16; ++y) {
        int sy = min(first.y + y * stride.y, last.y);
        for (int x = 0; x <= 16; ++x) {
            int sx = min(first.x + x * stride.x, last.x);
            float d = texelFetch(uDepthMap, ivec2(sx, sy), 0).r;
            farthest = max(farthest, d);
            nearest = min(nearest, d);
            if (first.x + x * stride.x >= last.x) break;
        }
        if (first.y + y * stride.y >= last.y) break;
    }
    fragColor = vec4(farthest, nearest, 0.0, 1.0);
}
