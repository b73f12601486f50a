#version 130
// Selection cube faces: placed by the near projection (never cut by a far plane), compared with the
// scene by the camera's projection.
in vec3 vertexPosition;
in vec3 vertexNormal;
uniform mat4 TransMatrix;
uniform mat4 TransNearMatrix;
out vec4 sceneClip;
out vec3 faceNormal;
void main() {
    sceneClip = TransMatrix * vec4(vertexPosition, 1.0);
    faceNormal = vertexNormal;
    gl_Position = TransNearMatrix * vec4(vertexPosition, 1.0);
}
