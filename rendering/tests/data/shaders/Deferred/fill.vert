#version 130
// G-buffer fill of the deferred tests: view-space normal and material colour; with DIFFUSE_TEXTURE
// also the first texture coordinates, for the diffuse map.
in vec3 vertexPosition;
in vec3 vertexNormal;
uniform mat4 TransMatrix;
uniform mat4 ViewMatrix;  // world x view
out vec3 viewNormal;
#ifdef DIFFUSE_TEXTURE
in vec2 vertexTCoord0;
out vec2 uv;
#endif
void main() {
    viewNormal = mat3(ViewMatrix) * vertexNormal;
#ifdef DIFFUSE_TEXTURE
    uv = vertexTCoord0;
#endif
    gl_Position = TransMatrix * vec4(vertexPosition, 1.0);
}
