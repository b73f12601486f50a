#version 330 compatibility
in vec3 vertexPosition;
uniform vec2 offsets[3];
void main() { gl_Position = vec4(vertexPosition.xy + offsets[gl_InstanceID], vertexPosition.z, 1.0); }
