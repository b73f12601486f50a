#version 130
// Only the samples count; the colour goes to a scratch attachment.
out vec4 fragColor;
void main() { fragColor = vec4(1.0); }
