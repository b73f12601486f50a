#version 130
// Composition of the occlusion term (SSAOMap, red channel) with the image: SSAO_INCREMENTAL darkens
// the image by the term; without it the term alone is shown, both blended by Opacity.
#ifdef LIGHTING_DATA
LIGHTING_DATA_DECLARE_INTERFACE
#endif
uniform sampler2D SSAOMap;
uniform float Opacity;
in vec2 texCoord;
out vec4 fragColor;

void main() {
#ifdef LIGHTING_DATA
    vec4 image = getIn(texCoord);
#else
    vec4 image = vec4(0.0);
#endif
    float term = mix(1.0, texture(SSAOMap, texCoord).r, clamp(Opacity, 0.0, 1.0));
#ifdef SSAO_INCREMENTAL
    fragColor = vec4(image.rgb * term, image.a);
#else
    fragColor = vec4(vec3(term), 1.0);
#endif
}
