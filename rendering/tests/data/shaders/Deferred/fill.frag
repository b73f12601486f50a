#version 130
uniform vec4 diffuseMat;
in vec3 viewNormal;
void main() {
    gl_FragData[0] = vec4(normalize(viewNormal), 1.0);
    gl_FragData[1] = vec4(diffuseMat.rgb, 1.0);
}
