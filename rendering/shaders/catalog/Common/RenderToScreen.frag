#version 130
// Copies the diffuse texture to the output colour.
uniform sampler2D DiffuseMap;
in vec2 texCoord;
void main() { gl_FragColor = texture2D(DiffuseMap, texCoord); }
