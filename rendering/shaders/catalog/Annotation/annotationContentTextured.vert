#version 130
// Glyph and raster quads: the shape vertex plus texture coordinates in set 1.
#include "Annotation/annotationCommon.inc"
#include "Annotation/annotationVertex.inc"
in vec2 vertexTCoord1;
out vec3 vColor;
out vec2 vTexCoord;
flat out float vId;
flat out float vZGroup;
flat out float vVisible;
flat out float vLevel;
void main() {
    gl_Position = uViewProjMatrix * (uPlaneMatrix * vec4(vertexPosition, 1.0));
    vColor = vertexTCoord0;
    vTexCoord = vertexTCoord1;
    vId = vertexFog;
    vZGroup = vertexUserUInt0;
    vVisible = annotationVisible(vertexFog);
    vLevel = annotationLevel(vertexFog);
}
