#version 130
// Merges the high-definition G-buffer depth with the low-definition occluder depth: an occluder pixel
// counts where it is nearer and its geometry is not hidden and not drawn in high definition
// (rendered state bit 1 of uRenderedStateTable). Writes the merged depth and, in the colour, the
// winning side (red 1: occluder) for the debug view.
#include "zqGraphics/zqGBufferId.inc"
uniform sampler2D uGBufferDepthMap;
uniform sampler2D uLDDepthMap;
uniform sampler2D uLDIDMap;
uniform sampler2D uVisualStateTable;
uniform vec2 uVisualStateTableSize;
uniform sampler2D uRenderedStateTable;
uniform vec2 uRenderedStateTableSize;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    float hd = texture(uGBufferDepthMap, texCoord).r;
    float ld = texture(uLDDepthMap, texCoord).r;
    int id = zqIdFromDigits(texture(uLDIDMap, texCoord).rgb);
    bool useLD = false;
    if (id != 0 && ld < hd) {
        int state = zqStateByte(uVisualStateTable, uVisualStateTableSize, id);
        int rendered = zqStateByte(uRenderedStateTable, uRenderedStateTableSize, id);
        useLD = !zqHasState(state, ST_HIDE_STATE_VALUE) && !zqHasState(state, ST_HIDELOWDEF) &&
                !zqHasState(rendered, 1);
    }
    gl_FragDepth = useLD ? ld : hd;
    fragColor = vec4(useLD ? 1.0 : 0.0, hd < 1.0 ? 1.0 : 0.0, 0.0, 1.0);
}
