#version 130
// A parent in the shape of the fill programs: instance uniforms as arrays with instancing, single
// values without.
in vec4 vertexPosition;
flat out float vId;
#ifdef ENABLE_INSTANCING
uniform mat4 InstanceModelMatrices[8];
uniform int InstanceModelIds[8];
void main() {
    vId = float(InstanceModelIds[gl_InstanceID]);
    gl_Position = InstanceModelMatrices[gl_InstanceID] * vertexPosition;
}
#else
uniform mat4 InstanceModelMatrices;
uniform float InstanceModelIds;
void main() {
    vId = InstanceModelIds;
    gl_Position = InstanceModelMatrices * vertexPosition;
}
#endif
