#version 130
// One tile region of a frame-buffer texture: texture coordinate times uTileScale plus uTileOffset.
uniform sampler2D uSourceTexture;
uniform vec2 uTileScale;
uniform vec2 uTileOffset;
in vec2 texCoord;
out vec4 fragColor;
void main() { fragColor = texture(uSourceTexture, texCoord * uTileScale + uTileOffset); }
