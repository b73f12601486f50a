#version 130
// Box triangles of the occlusion queries, in world space.
in vec3 vertexPosition;
uniform mat4 uModelViewProjMatrix;
void main() { gl_Position = uModelViewProjMatrix * vec4(vertexPosition, 1.0); }
