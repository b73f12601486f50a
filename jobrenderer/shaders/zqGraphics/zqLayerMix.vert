#version 130
// Full-screen quad of the layer mix: the pixel's view-space point on the near plane (inverse
// projection of the quad vertex) and its view ray, scaled by the orthographic correction.
uniform mat4 uProjMatrixInverse;
uniform vec3 uOrthoCorrection;
in vec3 vertexPosition;
in vec2 vertexTCoord0;
out vec2 texCoord;
out vec4 nearPoint;
out vec3 viewRay;
void main() {
    texCoord = vertexTCoord0;
    gl_Position = vec4(vertexPosition.xy, 0.0, 1.0);
    nearPoint = uProjMatrixInverse * vec4(vertexPosition.xy, -1.0, 1.0);
    viewRay = (nearPoint.xyz / nearPoint.w) * uOrthoCorrection;
}
