#version 120
// Geometry of the density view, placed by the item's transform.
attribute vec3 vertexPosition;
uniform mat4 TransMatrix;
void main() { gl_Position = TransMatrix * vec4(vertexPosition, 1.0); }
