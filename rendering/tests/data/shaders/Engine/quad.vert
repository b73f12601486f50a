#version 330 compatibility
in vec3 vertexPosition;
in vec2 vertexTCoord0;
out vec2 uv;
void main() {
    uv = vertexTCoord0;
    gl_Position = vec4(vertexPosition.xy, 0.0, 1.0);
}
