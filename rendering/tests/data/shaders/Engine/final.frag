#version 330 compatibility
uniform sampler2D DiffuseMap;
in vec2 uv;
out vec4 color;
void main() { color = texture(DiffuseMap, uv); }
