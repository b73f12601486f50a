#version 120
// Each covering triangle adds one step of an 8-bit channel (additive blending).
void main() { gl_FragColor = vec4(1.0 / 255.0); }
