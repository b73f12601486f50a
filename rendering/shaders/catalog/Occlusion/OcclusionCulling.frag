#version 130
// Adds the visible output value to red when the item's screen box is not behind the farthest depth
// of the pyramid texels that cover it (the finest level where the box spans at most four texels a
// side; on the last level at most all of them), and the cut output value to green when the cut planes take the box away.
uniform sampler2D uDepthPyramid0;
uniform sampler2D uDepthPyramid1;
uniform sampler2D uDepthPyramid2;
uniform sampler2D uDepthPyramid3;
uniform sampler2D uDepthPyramid4;
uniform sampler2D uDepthPyramid5;
uniform sampler2D uDepthPyramid6;
uniform sampler2D uDepthPyramid7;
uniform float uVisibleOutputValue;
uniform float uCutOutputValue;
uniform vec2 viewport;
flat in vec4 screenBox;
flat in float boxDepth;
flat in int boxState;
flat in float boxCut;
out vec4 fragColor;

float farthestAt(int level, ivec2 p) {
    if (level == 0) return texelFetch(uDepthPyramid0, p, 0).r;
    if (level == 1) return texelFetch(uDepthPyramid1, p, 0).r;
    if (level == 2) return texelFetch(uDepthPyramid2, p, 0).r;
    if (level == 3) return texelFetch(uDepthPyramid3, p, 0).r;
    if (level == 4) return texelFetch(uDepthPyramid4, p, 0).r;
    if (level == 5) return texelFetch(uDepthPyramid5, p, 0).r;
    if (level == 6) return texelFetch(uDepthPyramid6, p, 0).r;
    return texelFetch(uDepthPyramid7, p, 0).r;
}

void main() {
    bool visible = boxState == 1;
    if (boxState == 0) {
        vec2 lo = clamp(screenBox.xy, vec2(0.0), viewport);
        vec2 hi = clamp(screenBox.zw, vec2(0.0), viewport);
        float extent = max(hi.x - lo.x, hi.y - lo.y);
        int level = clamp(int(ceil(log2(max(extent / 3.0, 1.0)))), 0, 7);
        float scale = 1.0 / float(1 << level);
        ivec2 size = max(ivec2(viewport) >> level, ivec2(1));
        ivec2 a = clamp(ivec2(floor(lo * scale)), ivec2(0), size - 1);
        ivec2 b = clamp(ivec2(floor(hi * scale)), a, min(size - 1, a + 3));
        float farthest = 0.0;
        for (int y = a.y; y <= b.y; ++y) {
            for (int x = a.x; x <= b.x; ++x) farthest = max(farthest, farthestAt(level, ivec2(x, y)));
        }
        visible = boxDepth <= farthest;
    }
    bool cut = boxCut > 0.5;
    fragColor = vec4(visible && !cut ? uVisibleOutputValue : 0.0, cut ? uCutOutputValue : 0.0, 0.0, 0.0);
}
