#pragma once
// What the streaming G-buffer passes share: a guard that records the GL state they change (the
// post-processing guard's set plus depth function, front face, polygon mode, per-buffer colour
// masks of the first four draw buffers and the bound program) and puts it back when destroyed, and
// the program activation of the pass framework and the read modes of integer vertex attributes.
//
// GL context thread only.

#include "rendering/passes/fx/kxFXPassSupport.h"

namespace kx {
class kxShader;
class kxShaderMgr;
}  // namespace kx

namespace zq {

class zqPassGLState {
public:
    zqPassGLState();
    ~zqPassGLState();
    zqPassGLState(const zqPassGLState&) = delete;
    zqPassGLState& operator=(const zqPassGLState&) = delete;

private:
    kx::FX::GLStateGuard common;
    int depthFunc, frontFace, polygonMode[2], program;
    unsigned char colourMasks[4][4];
};

// use, release of the previous program, activation of the current one; false when shader is null.
bool zqActivateProgram(kx::kxShaderMgr& manager, kx::kxShader* shader);
// Releases the current program; the manager forgets its current and previous programs.
void zqReleaseProgram(kx::kxShaderMgr& manager);
// Read mode of a vertex attribute by name (0 integer, 1 normalised float, 2 float).
void zqSetAttributeReadMode(kx::kxShader& shader, const char* attribute, int mode);

}  // namespace zq
