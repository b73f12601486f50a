#version 330 compatibility
uniform sampler2D DepthMap;
uniform mat4 cameraProjectionInverse;
uniform mat4 viewportToTextureMatrix;
in vec2 uv;
out vec4 color;
void main() {
    vec2 full = (viewportToTextureMatrix * vec4(uv, 0.0, 1.0)).xy;
    float depth = texture(DepthMap, full).r;
    vec4 view = cameraProjectionInverse * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    color = vec4(view.xyz / view.w, 1.0);
}
