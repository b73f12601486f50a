#version 330 compatibility
#include "Common/color.inc" REPLACE(COLOR_NAME, flatColor)
out vec4 fragColor;
void main() { fragColor = flatColor_VALUE; }
