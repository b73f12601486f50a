#version 130
// Overlay lines. VERTEX_COLOR takes the colour of vertex colour set 0.
in vec3 vertexPosition;
#ifdef VERTEX_COLOR
in vec4 vertexColor0;
out vec4 lineColor;
#endif
uniform mat4 TransMatrix;
uniform mat4 MVMatrix;
out vec4 sceneClip;
out vec3 viewPosition;
flat out vec4 anchorClip;
void main() {
    gl_Position = TransMatrix * vec4(vertexPosition, 1.0);
    sceneClip = gl_Position;
    anchorClip = gl_Position;
    viewPosition = (MVMatrix * vec4(vertexPosition, 1.0)).xyz;
#ifdef VERTEX_COLOR
    lineColor = vertexColor0;
#endif
}
