#version 130
// Debug view: a frame-buffer texture fitted to the screen with its aspect ratio kept (uAspectScale,
// bars in uBarColor), the current tile (uTileMin, uTileMax in texture coordinates) outlined in red.
uniform sampler2D uSourceTexture;
uniform vec2 uAspectScale;  // screen coordinate to texture coordinate scale around the centre
uniform vec2 uTileMin;
uniform vec2 uTileMax;
uniform vec2 uPixelSize;  // one screen pixel in texture coordinates
uniform vec4 uBarColor;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    vec2 t = (texCoord - vec2(0.5)) * uAspectScale + vec2(0.5);
    if (any(lessThan(t, vec2(0.0))) || any(greaterThan(t, vec2(1.0)))) {
        fragColor = uBarColor;
        return;
    }
    bool inside = all(greaterThanEqual(t, uTileMin)) && all(lessThanEqual(t, uTileMax));
    bool border = inside && (any(lessThan(t - uTileMin, 2.0 * uPixelSize)) ||
                             any(lessThan(uTileMax - t, 2.0 * uPixelSize)));
    fragColor = border ? vec4(1.0, 0.0, 0.0, 1.0) : texture(uSourceTexture, t);
}
