#version 130
// Screen rectangles of the light passes, already in normalised device coordinates.
in vec3 vertexPosition;
void main() { gl_Position = vec4(vertexPosition.xy, 0.0, 1.0); }
