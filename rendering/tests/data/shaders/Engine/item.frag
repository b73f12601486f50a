#version 330 compatibility
uniform vec4 diffuseMat;
uniform vec4 CutPlaneEqs[16];
uniform int CutPlaneId[16];
uniform int CutPlaneQty;
uniform int ExcludedCutPlaneFlags;
in vec3 worldPosition;
out vec4 color;
void main() {
    for (int i = 0; i < CutPlaneQty; ++i) {
        bool excluded = ((ExcludedCutPlaneFlags >> CutPlaneId[i]) & 1) != 0;
        if (!excluded && dot(CutPlaneEqs[i], vec4(worldPosition, 1.0)) < 0.0) discard;
    }
    color = vec4(diffuseMat.rgb, 1.0);
}
