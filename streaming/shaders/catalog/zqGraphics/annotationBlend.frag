#version 130
// Annotations composed over a frame: where the annotation layer is nearer than the frame, its
// colour, identifier and depth replace the frame's. uPulseColor is the pass's highlight colour
// (no state of the annotation layer selects it yet). NO_IDS: colour and depth only.
uniform sampler2D IDTexture;
uniform sampler2D ColorTexture;
uniform sampler2D DepthTexture;
uniform sampler2D AnnotationIDTexture;
uniform sampler2D AnnotationColorTexture;
uniform sampler2D AnnotationDepthTexture;
uniform vec3 uPulseColor;
in vec2 texCoord;

void main() {
    float frameDepth = texture(DepthTexture, texCoord).r;
    float annotationDepth = texture(AnnotationDepthTexture, texCoord).r;
    vec4 annotationId = texture(AnnotationIDTexture, texCoord);
    bool annotation = annotationDepth < 1.0 && annotationDepth <= frameDepth;
    vec3 annotationColor = texture(AnnotationColorTexture, texCoord).rgb;
    gl_FragData[0] = annotation ? vec4(annotationColor, 1.0) : texture(ColorTexture, texCoord);
#ifndef NO_IDS
    gl_FragData[1] = annotation ? vec4(annotationId.rgb, 1.0) : texture(IDTexture, texCoord);
#endif
    gl_FragDepth = annotation ? annotationDepth : frameDepth;
}
