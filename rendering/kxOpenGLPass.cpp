/*
 * Ends the run of a GL pass with an error check and, for single passes, a wait for the GPU. The
 * engine's context arrives through setCurrentContext as its generic base and is cast back here.
 * begin and end call the generic base first, and both classes share the same error helper, each
 * pass keeping its own last error.
 */
#include "rendering/kxOpenGLPass.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <sstream>

#include "kxSystem/kxLogObject.h"

namespace kx {

const kxRtti kxOpenGLPass::TYPE("kx.kxOpenGLPass", &kxGenericPass::TYPE);
const kxRtti kxOpenGLMetaPass::TYPE("kx.kxOpenGLMetaPass", &kxGenericMetaPass::TYPE);

namespace {
// One glGetError; logs it when it is new for the pass.
void checkGlError(const char* typeName, uint32_t& lastReported) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR || error == lastReported) {
        return;
    }
    lastReported = error;
    KX_LOG_DEBUG("gl") << "GL Error in pass " << typeName << ": " << kxOpenGLPass::DescribeGlError(error);
}

kxOpenGLPassRenderingContext* AsOpenGL(kxGenericRenderingContext* context) {
    // Gives null for a null context or one of another type, so a pass must be ready for a null
    // currentContext.
    return dynamic_cast<kxOpenGLPassRenderingContext*>(context);
}
}  // namespace

std::string kxOpenGLPass::DescribeGlError(uint32_t error) {
    const GLubyte* text = gluErrorString(error);
    std::ostringstream line;
    // The decimal number is written first because std::hex stays in force on the stream.
    line << error << "(0x" << std::hex << error << ") -> "
         << (text != nullptr ? reinterpret_cast<const char*>(text) : "No description available, sorry");
    return line.str();
}

kxOpenGLPass::kxOpenGLPass(const std::string& name) : kxGenericPass(name) {}
kxOpenGLPass::~kxOpenGLPass() = default;

void kxOpenGLPass::setCurrentContext(kxGenericRenderingContext* context) {
    currentContext = AsOpenGL(context);
}

void kxOpenGLPass::begin(bool flag) { kxGenericPass::begin(flag); }

void kxOpenGLPass::end(bool flag, bool wait, bool check) {
    kxGenericPass::end(flag, wait, check);
    // Errors are read before the wait, so an error raised by glFinish itself is left for a later
    // check.
    if (check) {
        checkGlError(getTypeName(), lastReportedGlError);
    }
    if (wait) {
        glFinish();
    }
}

kxOpenGLMetaPass::kxOpenGLMetaPass(const std::string& name) : kxGenericMetaPass(name) {}
kxOpenGLMetaPass::~kxOpenGLMetaPass() = default;

void kxOpenGLMetaPass::setCurrentContext(kxGenericRenderingContext* context) {
    currentContext = AsOpenGL(context);
}

void kxOpenGLMetaPass::begin(bool flag) { kxGenericMetaPass::begin(flag); }

void kxOpenGLMetaPass::end(bool flag, bool wait, bool check) {
    kxGenericMetaPass::end(flag, wait, check);
    if (check) {
        checkGlError(getTypeName(), lastReportedGlError);
    }
}

}  // namespace kx
