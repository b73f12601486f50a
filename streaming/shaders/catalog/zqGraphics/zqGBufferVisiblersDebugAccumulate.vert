#version 130
// Visibler boxes in world space; the view-space normal is passed on for derived programs.
uniform mat4 ModelViewProjMatrix;
uniform mat4 InvTransViewMatrix;
in vec3 vertexPosition;
in vec3 vertexNormal;
out vec3 viewNormal;

void main() {
    viewNormal = (vec4(vertexNormal, 0.0) * InvTransViewMatrix).xyz;
    gl_Position = ModelViewProjMatrix * vec4(vertexPosition, 1.0);
}
