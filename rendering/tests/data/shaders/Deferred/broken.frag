#version 130
// Does not compile: the program of the bad-input tests.
void main() { gl_FragColor = notDeclaredAnywhere; }
