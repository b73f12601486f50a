#version 130
// Translucent red, blended over the image: overlapping boxes add up to a stronger red.
#ifndef ACCUMULATION_AMOUNT
#define ACCUMULATION_AMOUNT 0.1
#endif
in vec3 viewNormal;

void main() {
    gl_FragColor = vec4(1.0, 0.0, 0.0, ACCUMULATION_AMOUNT);
}
