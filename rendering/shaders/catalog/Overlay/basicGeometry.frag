#version 130
// edgeColor, darkened where the surface turns away from the viewer (unlit without normals).
uniform vec3 edgeColor;
in vec3 viewNormal;
out vec4 fragColor;
void main() {
    float shade = dot(viewNormal, viewNormal) > 0.0 ? 0.6 + 0.4 * abs(normalize(viewNormal).z) : 1.0;
    fragColor = vec4(edgeColor * shade, 1.0);
}
