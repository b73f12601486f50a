#version 130
// View-space position of a pixel from the depth map and the inverse projection.
uniform sampler2D DepthMap;
uniform mat4 cameraProjectionInverse;
uniform mat4 viewportToTextureMatrix;
in vec2 texCoord;
void main() {
    vec2 full = (viewportToTextureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
    float depth = texture2D(DepthMap, full).r;
    vec4 view = cameraProjectionInverse * vec4(texCoord * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    gl_FragColor = vec4(view.xyz / view.w, 1.0);
}
