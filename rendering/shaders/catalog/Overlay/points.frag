#version 130
// A point's pixels in the visible colour where the scene is behind the point, in the hidden colour
// where the scene is in front of it.
uniform sampler2D DepthTexture;
uniform vec2 InvDepthSize;
uniform vec3 PointColorVisible;
uniform vec3 PointColorHided;
flat in float pointDepth;
out vec4 fragColor;
void main() {
    bool hidden = pointDepth > texture(DepthTexture, gl_FragCoord.xy * InvDepthSize).r + 1e-5;
    fragColor = vec4(hidden ? PointColorHided : PointColorVisible, 1.0);
}
