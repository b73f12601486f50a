#version 150 compatibility
// A point becomes its leader line.
layout(points) in;
layout(line_strip, max_vertices = 2) out;
in vec4 gStart[];
in vec4 gEnd[];
in vec3 gColor[];
in float gId[];
in float gZGroup[];
in float gVisible[];
in float gLevel[];
out vec3 vColor;
flat out float vId;
flat out float vZGroup;
flat out float vLevel;
void main() {
    if (gVisible[0] < 0.5) return;
    vColor = gColor[0];
    vId = gId[0];
    vZGroup = gZGroup[0];
    vLevel = gLevel[0];
    gl_Position = gStart[0];
    EmitVertex();
    vColor = gColor[0];
    vId = gId[0];
    vZGroup = gZGroup[0];
    vLevel = gLevel[0];
    gl_Position = gEnd[0];
    EmitVertex();
    EndPrimitive();
}
