#version 330 compatibility
// One small square per instance, moved by the offset of its instance in the current draw.
in vec3 vertexPosition;
uniform vec2 offsets[128];
void main() { gl_Position = vec4(vertexPosition.xy + offsets[gl_InstanceID], 0.0, 1.0); }
