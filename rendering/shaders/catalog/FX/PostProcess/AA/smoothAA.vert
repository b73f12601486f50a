#version 130
// Full-screen quad of the smoothing pass: the pixel's centre and its corner shifted by the
// sub-pixel offset, in texture coordinates of the render target.
in vec3 vertexPosition;
in vec2 vertexTCoord0;
uniform float rt_w;
uniform float rt_h;
uniform float FXAA_SUBPIX_SHIFT;
out vec4 posPos;
void main() {
    vec2 rcpFrame = vec2(1.0 / max(rt_w, 1.0), 1.0 / max(rt_h, 1.0));
    posPos.xy = vertexTCoord0;
    posPos.zw = vertexTCoord0 - rcpFrame * (0.5 + FXAA_SUBPIX_SHIFT);
    gl_Position = vec4(vertexPosition.xy, 0.0, 1.0);
}
