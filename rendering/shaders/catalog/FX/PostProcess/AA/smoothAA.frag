#version 130
// Smoothing anti-aliasing: the luma gradient over the pixel's four corners gives the edge
// direction; two and four taps along it (a span of at most 8 pixels) replace the pixel where the
// wider blend stays within the local luma range.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#endif
uniform float rt_w;
uniform float rt_h;
uniform float FXAA_REDUCE_MUL;
in vec4 posPos;
out vec4 fragColor;

const float kSpanMax = 8.0;
const float kReduceMin = 1.0 / 128.0;

#ifdef LIGHTING_DATA
float luma(vec3 rgb) { return dot(rgb, vec3(0.299, 0.587, 0.114)); }
vec3 tap(vec2 at) { return getIn(at).rgb; }
#endif

void main() {
#ifdef LIGHTING_DATA
    vec2 rcpFrame = vec2(1.0 / max(rt_w, 1.0), 1.0 / max(rt_h, 1.0));
    float lumaNW = luma(tap(posPos.zw));
    float lumaNE = luma(tap(posPos.zw + vec2(1.0, 0.0) * rcpFrame));
    float lumaSW = luma(tap(posPos.zw + vec2(0.0, 1.0) * rcpFrame));
    float lumaSE = luma(tap(posPos.zw + vec2(1.0, 1.0) * rcpFrame));
    vec4 centre = getIn(posPos.xy);
    float lumaM = luma(centre.rgb);
    float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
    float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));

    vec2 dir = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)), (lumaNW + lumaSW) - (lumaNE + lumaSE));
    float dirReduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * FXAA_REDUCE_MUL), kReduceMin);
    float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);
    dir = clamp(dir * rcpDirMin, vec2(-kSpanMax), vec2(kSpanMax)) * rcpFrame;

    vec3 rgbA = 0.5 * (tap(posPos.xy + dir * (1.0 / 3.0 - 0.5)) + tap(posPos.xy + dir * (2.0 / 3.0 - 0.5)));
    vec3 rgbB = rgbA * 0.5 + 0.25 * (tap(posPos.xy + dir * -0.5) + tap(posPos.xy + dir * 0.5));
    float lumaB = luma(rgbB);
    vec3 result = (lumaB < lumaMin || lumaB > lumaMax) ? rgbA : rgbB;
    fragColor = vec4(result, centre.a);
#else
    fragColor = vec4(0.0);
#endif
}
