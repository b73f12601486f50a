#version 150 compatibility
// One dynamic leader point: the leader runs from the point to the anchor moved by the offset (texture
// set 1), both in the view plane; the anchor is in the normal channel.
#include "Annotation/annotationCommon.inc"
#include "Annotation/annotationVertex.inc"
in vec3 vertexNormal;
in vec2 vertexTCoord1;
out vec4 gStart;
out vec4 gEnd;
out vec3 gColor;
out float gId;
out float gZGroup;
out float gVisible;
out float gLevel;
void main() {
    gStart = uViewProjMatrix * (uPlaneMatrix * vec4(vertexPosition, 1.0));
    gEnd = uViewProjMatrix * (uPlaneMatrix * vec4(vertexNormal + vec3(vertexTCoord1, 0.0), 1.0));
    gl_Position = gStart;
    gColor = vertexTCoord0;
    gId = vertexFog;
    gZGroup = vertexUserUInt0;
    gVisible = annotationVisible(vertexFog);
    gLevel = annotationLevel(vertexFog);
}
