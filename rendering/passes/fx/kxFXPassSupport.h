#pragma once
// What the post-processing passes share: the texture descriptions of their named inputs and of their
// output, the output framebuffer's preparation, the fetch of a named input into a lighting-data
// source, the full-screen draw into the output, and a guard that puts back the GL state a pass
// changes while it draws.
//
// Every function runs on the GL context's thread inside a frame, with a kxGLRenderer registered.

#include <functional>
#include <string>

#include "rendering/kxFBODescriptor.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxLightingDataHelper.h"
#include "rendering/textures/kxTextureManager.h"

namespace kx {

class kxShader;
class kxShaderMgr;

namespace FX {

// Colour formats of the images the passes read and write under "OUT_TEXTURE".
enum class ImageFormat {
    Float16,  // GL_RGBA16F / GL_RGBA / GL_FLOAT, nearest filtering
    RGBA8     // GL_RGBA8 / GL_RGBA / GL_UNSIGNED_INT, linear filtering
};

// Context-sized GL_TEXTURE_2D descriptions of the viewport's size, no mip levels.
TextureDescriptor ImageDescriptor(ImageFormat format, int width, int height, TextureMode mode = TM_Dynamic);
// "RECONSTRUCTED_DEPTH": static GL_RGB32F / GL_RGB / GL_FLOAT, nearest.
TextureDescriptor ReconstructedDepthDescriptor(int width, int height);

// An output attachment of the format, context-sized, locked under lockName (empty: pooled), and the
// GL_DEPTH_COMPONENT24 depth attachment.
FBODescriptor OutputDescriptor(ImageFormat format, int width, int height, const std::string& lockName);

// Resizes the framebuffer's description to the viewport once it has one (it has a depth attachment);
// otherwise installs OutputDescriptor.
void PrepareOutputFramebuffer(FrameBufferObject& framebuffer, const kxOpenGLPassRenderingContext& context,
                              ImageFormat format, const std::string& lockName);

// The texture the manager gives for name and description (the one locked under name when it
// matches; otherwise the manager logs and lends a pool texture) into source: GL name and size.
// Without a texture manager the source gets texture 0.
void FetchNamedInput(const kxOpenGLPassRenderingContext& context, const std::string& name,
                     const TextureDescriptor& descriptor, LightingDataSource& source);

// The G-buffer attachment's lock name and mode with the 16-bit float description.
void FetchGBufferAttachment(const kxOpenGLPassRenderingContext& context, const FBOColorDescriptor& attachment,
                            LightingDataSource& source);

// A shader that can draw: registered and with a linked program.
bool IsUsable(const kxShader* shader);

// Makes shader the manager's current one and activates it, releasing the shader that was current.
void ActivateShader(kxShaderMgr& manager, kxShader* shader);
// glUseProgram(0) when a shader is current; the manager forgets its current and previous shaders.
void ReleaseShader(kxShaderMgr& manager);

// Locks the framebuffer's textures, clears them to its clear colour and gives them back.
void ClearOutput(FrameBufferObject& framebuffer);

// The full-screen draw of shader into output: upload(unit) sets the pass's uniforms (and may bind
// textures from unit on, advancing it); helper then binds the inputs. Without a usable shader the
// output is cleared. Depth test and writes are off while drawing.
void FullScreenDraw(kxOpenGLPassRenderingContext& context, kxShader* shader, FrameBufferObject& output,
                    kxLightingDataHelper& helper, const std::function<void(unsigned&)>& upload);

// Uniforms on the manager's current shader by name; an undeclared name (location -1) is a no-op.
void SetUniform1f(const kxShaderMgr& manager, const char* name, float value);
void SetUniform2f(const kxShaderMgr& manager, const char* name, float x, float y);
void SetUniform3f(const kxShaderMgr& manager, const char* name, const float* values);
void SetUniform4f(const kxShaderMgr& manager, const char* name, const float* values);
void SetUniform1i(const kxShaderMgr& manager, const char* name, int value);
void SetUniformMatrix4(const kxShaderMgr& manager, const char* name, const float* values);

// Records the GL state the passes change (depth test and mask, blending and its functions, face
// culling and the culled face, line width, program point size, active texture unit, clear colour)
// and puts it back
// when destroyed.
class GLStateGuard {
public:
    GLStateGuard();
    ~GLStateGuard();
    GLStateGuard(const GLStateGuard&) = delete;
    GLStateGuard& operator=(const GLStateGuard&) = delete;

private:
    bool depthTest, blend, cullFace, programPointSize;
    unsigned char depthMask;
    int cullFaceMode, blendSrcRGB, blendDstRGB, blendSrcAlpha, blendDstAlpha, activeTexture;
    float lineWidth;
    float clearColor[4];
};

}  // namespace FX
}  // namespace kx
