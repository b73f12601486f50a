#version 130
// The sampled depth becomes the fragment depth; the colour is a scratch output.
uniform sampler2D DepthTexture;
in vec2 texCoord;
void main() {
    gl_FragDepth = texture(DepthTexture, texCoord).r;
    gl_FragColor = vec4(0.0);
}
