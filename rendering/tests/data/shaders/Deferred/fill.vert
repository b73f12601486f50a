#version 130
// G-buffer fill of the deferred tests: view-space normal and material colour.
in vec3 vertexPosition;
in vec3 vertexNormal;
uniform mat4 TransMatrix;
uniform mat4 ViewMatrix;  // world x view
out vec3 viewNormal;
void main() {
    viewNormal = mat3(ViewMatrix) * vertexNormal;
    gl_Position = TransMatrix * vec4(vertexPosition, 1.0);
}
