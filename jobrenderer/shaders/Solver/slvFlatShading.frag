#version 130
// Material colour of each G-buffer pixel without lighting; background pixels are transparent.
#include "Solver/slvShadingMaterialUtils.inc"
uniform sampler2D uObjIdMap;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    int id = slvJoinId(texture(uObjIdMap, texCoord).rgb);
    if (id == 0) {
        fragColor = vec4(0.0);
        return;
    }
    fragColor = vec4(slvMaterialDiffuse(slvMaterialIndex(id)).rgb, 1.0);
}
