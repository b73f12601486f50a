#version 150 compatibility
#include "Annotation/annotationCommon.inc"
#include "Annotation/annotationFragment.inc"
in vec3 vColor;
flat in float vId;
flat in float vZGroup;
flat in float vLevel;
void main() {
    if (!annotationZGroupTest(vZGroup, vLevel)) discard;
    gl_FragData[0] = vec4(vColor, 1.0);
    gl_FragData[1] = annotationPickingColor(vId);
}
