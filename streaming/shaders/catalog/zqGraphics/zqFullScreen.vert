#version 130
// Full-screen quads of the streaming passes: clip-space position and texture coordinate.
in vec3 vertexPosition;
in vec2 vertexTCoord0;
out vec2 texCoord;
void main() {
    texCoord = vertexTCoord0;
    gl_Position = vec4(vertexPosition.xy, 0.0, 1.0);
}
