#version 130
// Client geometries of the overlay, placed by the near projection.
in vec3 vertexPosition;
in vec3 vertexNormal;
uniform mat4 TransMatrix;
uniform mat4 MVMatrix;
out vec3 viewNormal;
void main() {
    gl_Position = TransMatrix * vec4(vertexPosition, 1.0);
    viewNormal = mat3(MVMatrix) * vertexNormal;
}
