#version 120
// Light volumes (unit meshes of the renderer's fixed-function arrays) into the stencil buffer.
uniform mat4 TransMatrix;
void main() { gl_Position = TransMatrix * gl_Vertex; }
