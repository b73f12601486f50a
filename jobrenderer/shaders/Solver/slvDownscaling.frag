#version 130
#extension GL_ARB_explicit_attrib_location : require
// One tile at final resolution: output pixel (x, y) reads the uSSAALevel x uSSAALevel block of the
// outer tile starting at (border + s x, border + s y): the mean colour weighted by alpha (the mean
// alpha; a block of transparent samples keeps their mean colour), and by define the id and the
// vectorisation data of the sample at the block's middle offset floor(s / 2) and the farthest depth.
// The outputs are at the draw buffers 0, 1 and 2 of the downscale framebuffer.
uniform sampler2D uColorTexture;
#ifdef WITH_ID_TEXTURE
uniform sampler2D uIdTexture;
#endif
#ifdef FOR_VECTORIZATION
uniform sampler2D uVectorizationDataTexture;
uniform sampler2D uDepthTexture;
#endif
uniform vec2 uSamplerSizeInv;
uniform vec2 uSamplerBorderSizePx;
uniform vec2 uRenderTargetSize;
uniform int uSSAALevel;
in vec2 texCoord;
layout(location = 0) out vec4 fragColor;
#ifdef WITH_ID_TEXTURE
layout(location = 1) out vec4 fragId;
#endif
#ifdef FOR_VECTORIZATION
layout(location = 2) out vec4 fragVectorization;
#endif
vec2 sourceTexel(vec2 pixel) { return (pixel + vec2(0.5)) * uSamplerSizeInv; }
void main() {
    vec2 outPixel = floor(gl_FragCoord.xy);
    float s = float(uSSAALevel);
    vec2 start = uSamplerBorderSizePx + s * outPixel;
    vec4 sum = vec4(0.0);
    vec3 weighted = vec3(0.0);
#ifdef FOR_VECTORIZATION
    float farthest = 0.0;
#endif
    for (int j = 0; j < uSSAALevel; ++j) {
        for (int i = 0; i < uSSAALevel; ++i) {
            vec2 texel = sourceTexel(start + vec2(float(i), float(j)));
            vec4 c = texture(uColorTexture, texel);
            sum += c;
            weighted += c.rgb * c.a;
#ifdef FOR_VECTORIZATION
            farthest = max(farthest, texture(uDepthTexture, texel).r);
#endif
        }
    }
    fragColor = sum / (s * s);
    if (sum.a > 0.0) fragColor.rgb = weighted / sum.a;
    vec2 middle = sourceTexel(start + vec2(floor(s / 2.0)));
#ifdef WITH_ID_TEXTURE
    fragId = texture(uIdTexture, middle);
#endif
#ifdef FOR_VECTORIZATION
    fragVectorization = texture(uVectorizationDataTexture, middle);
    gl_FragDepth = farthest;
#endif
}
