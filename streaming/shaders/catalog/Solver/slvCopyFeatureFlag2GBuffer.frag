#version 130
// The feature flag byte drawn into the one-channel feature target goes to the feature channel (blue)
// of the third G-buffer layer, alpha 1; pixels without a feature are discarded. The caller masks
// every other channel.
uniform sampler2D FeaturesInfoTexture;
in vec2 texCoord;
void main() {
    float flag = texture(FeaturesInfoTexture, texCoord).r;
    if (flag < 0.5 / 255.0) discard;
    gl_FragData[0] = vec4(0.0);
    gl_FragData[1] = vec4(0.0);
    gl_FragData[2] = vec4(0.0, 0.0, flag, 1.0);
}
