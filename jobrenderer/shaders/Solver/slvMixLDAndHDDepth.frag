#version 130
// Depth for the occlusion tests: per pixel the nearer of the high-definition G-buffer depth and the
// low-definition occluder depth, the latter only for items whose visual state lets their
// low-definition geometry show (not hidden, not low-definition hidden, not transparent unless
// selected). The colour tells the winner for the debug view: blue the G-buffer, red the occluder.
#include "zqGraphics/zqGBufferId.inc"
uniform sampler2D VSTSampler;
uniform vec2 VSTSize;
uniform sampler2D uGBufferDepthMap;
uniform sampler2D uLDDepthMap;
uniform sampler2D uLDIDMap;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    float depth = texture(uGBufferDepthMap, texCoord).x;
    bool fromGBuffer = true;
    int ldId = zqIdFromDigits(texture(uLDIDMap, texCoord).rgb);
    if (ldId > 0) {
        int state = zqStateByte(VSTSampler, VSTSize, ldId);
        bool ignored = zqHasState(state, ST_HIDE_STATE_VALUE) || zqHasState(state, ST_HIDELOWDEF) ||
                       (zqHasState(state, ST_TRANSPARENT_STATE_VALUE) && !zqHasState(state, ST_SELECTED_STATE_VALUE));
        float ld = texture(uLDDepthMap, texCoord).x;
        if (!ignored && ld < depth) {
            depth = ld;
            fromGBuffer = false;
        }
    }
    vec3 debug = vec3(0.0);
    if (depth < 1.0) {
        if (fromGBuffer) {
            debug.b = depth;
        } else {
            debug.r = depth;
        }
    }
    fragColor = vec4(debug, 1.0);
    gl_FragDepth = depth;
}
