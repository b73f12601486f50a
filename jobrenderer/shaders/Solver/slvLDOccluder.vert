#version 130
// Low-definition occluders: positions (plain, or compact 16-bit positions scaled into the box of
// uCompactMin, uCompactScale), the geometry id per vertex, hidden by the visual state table.
#include "zqGraphics/zqGBufferId.inc"
uniform mat4 uModelViewProjection;
uniform mat4 uModelView;
uniform sampler2D uVisualStateTable;
uniform vec2 uVisualStateTableSize;
#ifdef COMPACT_VERTEX
uniform vec3 uCompactMin;
uniform vec3 uCompactScale;
#endif
in vec3 vertexPosition;
in float vertexGeometryId;
flat out int geometryId;
out vec3 viewPosition;
void main() {
#ifdef COMPACT_VERTEX
    vec3 position = uCompactMin + vertexPosition * uCompactScale;
#else
    vec3 position = vertexPosition;
#endif
    geometryId = int(vertexGeometryId + 0.5);
    int state = zqStateByte(uVisualStateTable, uVisualStateTableSize, geometryId);
    viewPosition = (uModelView * vec4(position, 1.0)).xyz;
    gl_Position = uModelViewProjection * vec4(position, 1.0);
    if (zqHasState(state, ST_HIDE_STATE_VALUE) || zqHasState(state, ST_HIDELOWDEF)) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);  // outside the clip volume
    }
}
