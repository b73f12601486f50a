#version 130
// The G-buffer's geometry ids as bytes (red the low byte, alpha 255), the depth as fragment depth
// and, with FOR_VECTORIZATION, the edge bits of vector exports in the second output:
//   R 128 patch-border feature; G 64 the G-buffer's normal more than 45 degrees from the top or
//   right neighbour's (both pixels covered),
//   G 128 crease feature; B 32 id differs from the top or right neighbour's, B 64 depth jump to the
//   top or right neighbour over uDepthThresholdNorm (all three pixels covered), B 128 silhouette
//   feature; A 255. Neighbours past the last row or column are the pixel itself.
#include "zqGraphics/zqGBufferId.inc"
uniform sampler2D IDTexture;
uniform sampler2D DepthTexture;
in vec2 texCoord;
#ifdef FOR_VECTORIZATION
uniform sampler2D FeaturesDataTexture;
uniform sampler2D NormalTexture;
uniform float uDepthThresholdNorm;
#endif

int idAt(ivec2 p) { return zqIdFromDigits(texelFetch(IDTexture, p, 0).rgb); }
#ifdef FOR_VECTORIZATION
// The G-buffer's normals of p and q more than 45 degrees apart.
bool normalsApart(ivec2 p, ivec2 q) {
    return abs(dot(texelFetch(NormalTexture, p, 0).xyz, texelFetch(NormalTexture, q, 0).xyz)) < 0.70710678118;
}
#endif

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int id = idAt(p);
    gl_FragDepth = texelFetch(DepthTexture, p, 0).r;
    gl_FragData[0] = vec4(float(id & 255), float((id >> 8) & 255), float((id >> 16) & 255), 255.0) / 255.0;
#ifdef FOR_VECTORIZATION
    ivec2 size = textureSize(IDTexture, 0);
    ivec2 right = ivec2(min(p.x + 1, size.x - 1), p.y);
    ivec2 top = ivec2(p.x, min(p.y + 1, size.y - 1));
    int idRight = idAt(right);
    int idTop = idAt(top);
    float r = 0.0, g = 0.0, b = 0.0;
    if (id != idRight || id != idTop) b += 32.0;
    if (id != 0) {
        if ((idRight != 0 && normalsApart(p, right)) || (idTop != 0 && normalsApart(p, top))) {
            g += 64.0;
        }
        vec4 here = texelFetch(FeaturesDataTexture, p, 0);
        if (idRight != 0 && idTop != 0) {
            float jump = max(abs(texelFetch(FeaturesDataTexture, right, 0).r - here.r),
                             abs(texelFetch(FeaturesDataTexture, top, 0).r - here.r));
            if (jump > uDepthThresholdNorm) b += 64.0;
        }
        int feature = int(here.b * 255.0 + 0.5);
        if ((feature & ZQ_FEATURE_PATCH_BORDER) != 0) r += 128.0;
        if ((feature & ZQ_FEATURE_CREASE) != 0) g += 128.0;
        if ((feature & ZQ_FEATURE_SILHOUETTE) != 0) b += 128.0;
    }
    gl_FragData[1] = vec4(r, g, b, 255.0) / 255.0;
#endif
}
