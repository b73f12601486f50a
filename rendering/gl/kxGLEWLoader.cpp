#include "rendering/gl/kxGLEWLoader.h"

#include <EGL/egl.h>
#include <GL/glew.h>

namespace kxGL {

unsigned InitializeGLEW(std::string* errorText) {
    glewExperimental = GL_FALSE;
    GLenum code = glewInit();
#ifdef GLEW_ERROR_NO_GLX_DISPLAY
    // The GLX build loads the entry points before it looks for a GLX display.
    if (code == GLEW_ERROR_NO_GLX_DISPLAY && eglGetCurrentContext() != EGL_NO_CONTEXT &&
        glCreateShader != nullptr && glGenFramebuffers != nullptr && glBindBuffer != nullptr) {
        code = GLEW_OK;
    }
#endif
    if (code != GLEW_OK && errorText != nullptr) {
        *errorText = reinterpret_cast<const char*>(glewGetErrorString(code));
    }
    return code;
}

}  // namespace kxGL
