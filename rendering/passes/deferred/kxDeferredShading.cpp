/*
 * Gives the deferred passes one way to switch shaders, set uniforms and read the camera's depth
 * range. The setters look names up in the manager's current shader but write to the program in
 * use, so makeCurrentAndActive has to come before them.
 */
#include "rendering/passes/deferred/kxDeferredShading.h"

#include <GL/glew.h>

namespace kx {
namespace deferred {

namespace {
// Gives -1 without a manager or a current shader; the setters skip negative locations.
int location(const kxShaderMgr* shaders, const char* name) {
    const kxShader* current = shaders != nullptr ? shaders->getCurrent() : nullptr;
    return current != nullptr ? current->getUniformLocation(name) : -1;
}

// View-space depth of the point on the axis at NDC depth z.
float depthAt(const kxCamera& camera, float z) {
    const Wm4::Matrix4<float>& inverse = camera.getInverseProjectionMatrix();
    const float p[4] = {0.0f, 0.0f, z, 1.0f};
    float q[4];
    for (int c = 0; c < 4; ++c)
        q[c] = p[0] * inverse(0, c) + p[1] * inverse(1, c) + p[2] * inverse(2, c) + inverse(3, c);
    // The camera looks down negative z, hence the sign. With near 1 and far 3, z = 1 gives q[2] =
    // -1 and q[3] = 1/3, so 3. A zero divisor gives 0.
    return q[3] != 0.0f ? -q[2] / q[3] : 0.0f;
}
}  // namespace

bool isUsable(const kxShader* shader) { return shader != nullptr && shader->getProgramId() != 0; }

bool makeCurrentAndActive(kxShaderMgr* shaders, kxShader* shader) {
    if (shaders == nullptr) return false;
    shaders->use(isUsable(shader) ? shader : nullptr);
    if (shaders->getCurrent() == nullptr) return false;
    // release() names no shader, so it runs before the new one is activated; forgetting the
    // previous shader keeps it from being released again next time.
    if (shaders->getPrevious() != nullptr) {
        kxShader::release();
        shaders->forgetPrevious();
    }
    shaders->getCurrent()->activate();
    return true;
}

void releaseCurrent(kxShaderMgr* shaders) {
    if (shaders == nullptr) return;
    if (shaders->getCurrent() != nullptr) kxShader::release();
    shaders->forgetCurrent();
}

void setInt(const kxShaderMgr* shaders, const char* name, int value) {
    const int at = location(shaders, name);
    if (at >= 0) glUniform1i(at, value);
}
void setFloat(const kxShaderMgr* shaders, const char* name, float value) {
    const int at = location(shaders, name);
    if (at >= 0) glUniform1f(at, value);
}
void setVec2(const kxShaderMgr* shaders, const char* name, float x, float y) {
    const int at = location(shaders, name);
    if (at >= 0) glUniform2f(at, x, y);
}
void setVec3(const kxShaderMgr* shaders, const char* name, const float* values) {
    const int at = location(shaders, name);
    if (at >= 0) glUniform3fv(at, 1, values);
}
void setVec4(const kxShaderMgr* shaders, const char* name, const float* values) {
    const int at = location(shaders, name);
    if (at >= 0) glUniform4fv(at, 1, values);
}
// GL_FALSE because the values are already in column-major order.
void setMat4(const kxShaderMgr* shaders, const char* name, const float* columnMajor) {
    const int at = location(shaders, name);
    if (at >= 0) glUniformMatrix4fv(at, 1, GL_FALSE, columnMajor);
}

void cameraDepthRange(const kxCamera& camera, float& nearDistance, float& farDistance) {
    nearDistance = depthAt(camera, -1.0f);
    farDistance = depthAt(camera, 1.0f);
}

}  // namespace deferred
}  // namespace kx
