#pragma once
// Small helpers shared by the deferred passes: shader activation as the shader manager's callers do
// it, uniform setters on the current shader, and the camera's depth range.

#include <string>

#include "kxSceneGraph/kxCamera.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {
namespace deferred {

// A shader that can draw: registered and with a linked program.
bool isUsable(const kxShader* shader);
// shaders->use(shader); then, with a current shader, the previous program released and forgotten and
// the current one activated. True when shader became current and is usable.
bool makeCurrentAndActive(kxShaderMgr* shaders, kxShader* shader);
// Releases the current program and forgets the current and previous shaders.
void releaseCurrent(kxShaderMgr* shaders);

// Uniforms of the manager's current shader by name; nothing without one or for a name it lacks.
void setInt(const kxShaderMgr* shaders, const char* name, int value);
void setFloat(const kxShaderMgr* shaders, const char* name, float value);
void setVec2(const kxShaderMgr* shaders, const char* name, float x, float y);
void setVec3(const kxShaderMgr* shaders, const char* name, const float* values);
void setVec4(const kxShaderMgr* shaders, const char* name, const float* values);
void setMat4(const kxShaderMgr* shaders, const char* name, const float* columnMajor);

// Near and far distances of the camera's projection (view-space depths of NDC depth -1 and +1).
void cameraDepthRange(const kxCamera& camera, float& nearDistance, float& farDistance);

}  // namespace deferred
}  // namespace kx
