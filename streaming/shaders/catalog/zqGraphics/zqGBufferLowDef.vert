#version 130
// Low-definition G-buffer fill: world-space vertices with the geometry id in the fog coordinate and
// the material id in texture coordinate 0 (OPTIMIZED_VBO: packed normal in user short unit 0,
// material id in user unsigned short unit 1). The state byte is read once per vertex; without
// ST_USE_VERTEX_MATERIAL the material id is 0 (the material state table's entry applies).
#include "zqGraphics/zqGBufferId.inc"
in vec3 vertexPosition;
in float vertexFog;
#ifdef OPTIMIZED_VBO
in vec4 vertexUserShort0;
in float vertexUserUShort1;
#else
in vec3 vertexNormal;
in vec2 vertexTCoord0;
#endif
uniform mat4 ModelViewProjMatrix;
uniform mat4 InvTransViewMatrix;
uniform mat4 ViewMatrix;
uniform sampler2D VSTSampler;
uniform vec2 VSTSize;
flat out int geometryId;
flat out int stateByte;
out vec3 viewNormal;
out float materialId;
out vec3 worldPosition;
out float viewDepth;
void main() {
    geometryId = int(vertexFog + 0.5);
    stateByte = zqStateByte(VSTSampler, VSTSize, geometryId);
#ifdef OPTIMIZED_VBO
    vec3 normal = vertexUserShort0.xyz;
    materialId = vertexUserUShort1;
#else
    vec3 normal = vertexNormal;
    materialId = vertexTCoord0.x;
#endif
    // Without ST_USE_VERTEX_MATERIAL the material state table gives the material (id 0).
    if (!zqHasState(stateByte, ST_USE_VERTEX_MATERIAL)) materialId = 0.0;
    viewNormal = normal * mat3(InvTransViewMatrix);
    worldPosition = vertexPosition;
    viewDepth = -(ViewMatrix * vec4(vertexPosition, 1.0)).z;
    gl_Position = ModelViewProjMatrix * vec4(vertexPosition, 1.0);
}
