#version 130
// Frames, content fills and strokes, text lines and static leaders.
#include "Annotation/annotationCommon.inc"
#include "Annotation/annotationVertex.inc"
out vec3 vColor;
out vec2 vPlanePosition;
flat out vec2 vLineStart;
flat out float vId;
flat out float vZGroup;
flat out float vVisible;
flat out float vLevel;
void main() {
    gl_Position = uViewProjMatrix * (uPlaneMatrix * vec4(vertexPosition, 1.0));
    vColor = vertexTCoord0;
    vPlanePosition = vertexPosition.xy;
    vLineStart = vertexPosition.xy;
    vId = vertexFog;
    vZGroup = vertexUserUInt0;
    vVisible = annotationVisible(vertexFog);
    vLevel = annotationLevel(vertexFog);
}
