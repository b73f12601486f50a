#version 330 compatibility
// A quarter of white, so that additive blending counts the draws of a pixel.
void main() { gl_FragColor = vec4(0.25); }
