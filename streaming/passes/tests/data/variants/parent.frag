#version 130
flat in float vId;
out vec4 colour;
void main() { colour = vec4(vId); }
