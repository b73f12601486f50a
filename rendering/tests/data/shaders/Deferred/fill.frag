#version 130
// The material colour, with DIFFUSE_TEXTURE times the diffuse map (as the renderer binds it: sampler
// "DiffuseMap", its amount "DiffAmount" blending from white).
uniform vec4 diffuseMat;
in vec3 viewNormal;
#ifdef DIFFUSE_TEXTURE
uniform sampler2D DiffuseMap;
uniform float DiffAmount;
in vec2 uv;
#endif
void main() {
    vec3 colour = diffuseMat.rgb;
#ifdef DIFFUSE_TEXTURE
    colour *= mix(vec3(1.0), texture(DiffuseMap, uv).rgb, clamp(DiffAmount, 0.0, 1.0));
#endif
    gl_FragData[0] = vec4(normalize(viewNormal), 1.0);
    gl_FragData[1] = vec4(colour, 1.0);
}
