#version 130
// Opaque red.
in vec3 viewNormal;

void main() {
    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);
}
