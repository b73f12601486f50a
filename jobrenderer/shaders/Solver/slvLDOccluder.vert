#version 130
// Low-definition occluders: world-space vertices with the geometry id in the fog coordinate
// (OPTIMIZED_VBO: the compact vertex layout, whose extra attributes are not read). A vertex of an item
// that is hidden, hidden in low definition, or transparent without being selected collapses to
// (0, 0, 0, 0), which drops its triangles.
#include "zqGraphics/zqGBufferId.inc"
in vec3 vertexPosition;
in float vertexFog;
uniform mat4 ModelViewProjMatrix;
uniform sampler2D VSTSampler;
uniform vec2 VSTSize;
flat out int geometryId;
flat out int stateByte;
out vec3 worldPosition;
void main() {
    geometryId = int(vertexFog + 0.5);
    stateByte = zqStateByte(VSTSampler, VSTSize, geometryId);
    worldPosition = vertexPosition;
    bool dropped = zqHasState(stateByte, ST_HIDE_STATE_VALUE) || zqHasState(stateByte, ST_HIDELOWDEF) ||
                   (zqHasState(stateByte, ST_TRANSPARENT_STATE_VALUE) && !zqHasState(stateByte, ST_SELECTED_STATE_VALUE));
    gl_Position = dropped ? vec4(0.0) : ModelViewProjMatrix * vec4(vertexPosition, 1.0);
}
