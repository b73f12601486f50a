#version 330 compatibility
in vec3 vertexPosition;
uniform mat4 TransMatrix;
uniform mat4 ViewMatrix;
uniform mat4 WorldMatrix;
uniform mat4 InvTransViewMatrix;
uniform mat4 ProjMatrix;
void main() {
    gl_Position = TransMatrix * vec4(vertexPosition, 1.0) + ViewMatrix[0] + WorldMatrix[1] +
                  InvTransViewMatrix[2] + ProjMatrix[3];
}
