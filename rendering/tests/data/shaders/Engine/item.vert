#version 330 compatibility
in vec3 vertexPosition;
uniform mat4 TransMatrix;
uniform mat4 WorldMatrix;
out vec3 worldPosition;
void main() {
    worldPosition = (WorldMatrix * vec4(vertexPosition, 1.0)).xyz;
    gl_Position = TransMatrix * vec4(vertexPosition, 1.0);
}
