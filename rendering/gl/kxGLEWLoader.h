#pragma once
// GLEW initialisation for the current context, shared by the headless context and the GL renderer.
//
// Debian's GLEW is built for GLX: on an EGL context glewInit answers GLEW_ERROR_NO_GLX_DISPLAY after
// it has loaded every GL entry point. That answer counts as success when an EGL context is current
// and the core entry points are loaded; every other non-zero answer is a failure.

#include <string>

namespace kxGL {

// Sets glewExperimental to GL_FALSE and calls glewInit. Returns the GLEW code (0 also for the
// accepted GLX answer above); errorText receives glewGetErrorString of a failing code.
unsigned InitializeGLEW(std::string* errorText = nullptr);

}  // namespace kxGL
