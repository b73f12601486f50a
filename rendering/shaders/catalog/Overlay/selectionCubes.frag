#version 130
// Face colour by the face's normal (+x, -x, +y, -y, +z, -z), with the front transparency where the
// face is in front of the scene and the back one where the scene hides it.
#include "Overlay/overlayDepth.inc"
uniform vec3 colors[6];
uniform float frontTransparency;
uniform float backTransparency;
in vec4 sceneClip;
in vec3 faceNormal;
out vec4 fragColor;

int faceOf(vec3 n) {
    vec3 a = abs(n);
    if (a.x >= a.y && a.x >= a.z) return n.x > 0.0 ? 0 : 1;
    if (a.y >= a.z) return n.y > 0.0 ? 2 : 3;
    return n.z > 0.0 ? 4 : 5;
}

void main() {
    bool hidden = isHidden(windowDepth(sceneClip));
    fragColor = vec4(colors[faceOf(faceNormal)], hidden ? backTransparency : frontTransparency);
}
