#version 130
// Vertex stage of the high-definition G-buffer fill (the version line comes with the variant: 150
// with instancing, 130 without). Instances: with ENABLE_INSTANCING rows 0 to 3 of the instance
// matrix (row-vector form) in texture units 1 to 4 and the instance id in the fog coordinate, one
// per instance; without, the uniforms "InstanceModelMatrices" and "InstanceModelIds". FOR_FEATURES
// draws feature lines (flag byte in user byte unit 0, the edge's end points in units 5 and 6, the
// third vertices of up to 4 adjacent triangles in units 7 to 10, their number in user byte unit 1).
// The material id is the vertex's while the state byte has ST_USE_VERTEX_MATERIAL, else 0.
#include "zqGraphics/zqGBufferId.inc"
in vec3 vertexPosition;
#ifdef FOR_FEATURES
in uint vertexUserUByte0;
in uint vertexUserUByte1;
in vec3 vertexTCoord5;
in vec3 vertexTCoord6;
in vec3 vertexTCoord7;
in vec3 vertexTCoord8;
#else
#ifdef OPTIMIZED_VBO
in vec4 vertexUserShort0;
in float vertexUserUShort1;
#else
in vec3 vertexNormal;
in vec2 vertexTCoord0;
#endif
#endif
#ifdef ENABLE_INSTANCING
in vec3 vertexTCoord1;
in vec3 vertexTCoord2;
in vec3 vertexTCoord3;
in vec3 vertexTCoord4;
in float vertexFog;
#else
uniform mat4 InstanceModelMatrices;
uniform float InstanceModelIds;
#endif
uniform mat4 ViewMatrix;
uniform mat4 ProjMatrix;
uniform sampler2D VSTSampler;
uniform vec2 VSTSize;
flat out int geometryId;
flat out int stateByte;
out vec3 viewNormal;
out float materialId;
out vec3 worldPosition;
out float viewDepth;
#ifdef FOR_FEATURES
flat out int featureCode;
#endif

vec3 toWorld(vec3 p) {
#ifdef ENABLE_INSTANCING
    return p.x * vertexTCoord1 + p.y * vertexTCoord2 + p.z * vertexTCoord3 + vertexTCoord4;
#else
    return (InstanceModelMatrices * vec4(p, 1.0)).xyz;
#endif
}

void main() {
#ifdef ENABLE_INSTANCING
    geometryId = int(vertexFog + 0.5);
#else
    geometryId = int(InstanceModelIds + 0.5);
#endif
    stateByte = zqStateByte(VSTSampler, VSTSize, geometryId);
    worldPosition = toWorld(vertexPosition);
    vec4 viewPosition = ViewMatrix * vec4(worldPosition, 1.0);
    viewDepth = -viewPosition.z;
#ifdef FOR_FEATURES
    viewNormal = vec3(0.0, 0.0, 1.0);
    materialId = 0.0;
    int flags = int(vertexUserUByte0);
    featureCode = (flags & 2) != 0 ? ZQ_FEATURE_CREASE : ZQ_FEATURE_PATCH_BORDER;
    if (int(vertexUserUByte1) >= 2) {
        // A silhouette: the two first adjacent triangles face opposite sides of the eye ray.
        vec3 a = (ViewMatrix * vec4(toWorld(vertexTCoord5), 1.0)).xyz;
        vec3 b = (ViewMatrix * vec4(toWorld(vertexTCoord6), 1.0)).xyz;
        vec3 c0 = (ViewMatrix * vec4(toWorld(vertexTCoord7), 1.0)).xyz;
        vec3 c1 = (ViewMatrix * vec4(toWorld(vertexTCoord8), 1.0)).xyz;
        vec3 eye = ProjMatrix[3][3] > 0.5 ? vec3(0.0, 0.0, -1.0) : a;
        float s0 = dot(cross(b - a, c0 - a), eye);
        float s1 = dot(cross(c1 - a, b - a), eye);
        if (s0 * s1 < 0.0) featureCode |= ZQ_FEATURE_SILHOUETTE;
    }
#else
#ifdef OPTIMIZED_VBO
    vec3 normal = vertexUserShort0.xyz;
    materialId = vertexUserUShort1;
#else
    vec3 normal = vertexNormal;
    materialId = vertexTCoord0.x;
#endif
    // Without ST_USE_VERTEX_MATERIAL the item's material is its entry in the material state table:
    // material id 0 sends the lighting there.
    if (!zqHasState(stateByte, ST_USE_VERTEX_MATERIAL)) materialId = 0.0;
#ifdef ENABLE_INSTANCING
    vec3 worldNormal = normal.x * vertexTCoord1 + normal.y * vertexTCoord2 + normal.z * vertexTCoord3;
#else
    vec3 worldNormal = mat3(InstanceModelMatrices) * normal;
#endif
    viewNormal = mat3(ViewMatrix) * worldNormal;
#endif
    gl_Position = ProjMatrix * viewPosition;
}
