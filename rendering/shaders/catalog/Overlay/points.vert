#version 130
// Overlay points of PointWidth pixels.
in vec3 vertexPosition;
uniform mat4 TransMatrix;
uniform float PointWidth;
flat out float pointDepth;
void main() {
    gl_Position = TransMatrix * vec4(vertexPosition, 1.0);
    pointDepth = gl_Position.z / gl_Position.w * 0.5 + 0.5;
    gl_PointSize = PointWidth;
}
