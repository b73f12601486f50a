#pragma once
// Bases of the passes that draw with OpenGL: a single pass and a pass running a sub-pipeline. They
// keep the frame's OpenGL pass rendering context and end each run with the optional GPU wait and
// GL error report.
//
// end(forwarded, wait, check): the generic end with the three flags; with check, one glGetError,
// logged at DEBUG in category "gl" when it differs from the last error the pass logged; with wait
// (single passes only), glFinish. Passes run on the thread that owns the GL context.

#include <cstdint>
#include <string>

#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/kxOpenGLPassRenderingContext.h"

namespace kx {

class kxOpenGLPass : public kxGenericPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxOpenGLPass(const std::string& name);
    ~kxOpenGLPass() override;

    // Keeps context when it is an OpenGL pass rendering context, else null.
    void setCurrentContext(kxGenericRenderingContext* context) override;
    void begin(bool flag) override;
    void end(bool flag, bool wait, bool check) override;
    virtual kxOpenGLPassRenderingContext* getCurrentContext() const { return currentContext; }

    // The line end logs for error (without the pass part): "1282(0x502) -> <description>".
    static std::string DescribeGlError(uint32_t error);

protected:
    kxOpenGLPassRenderingContext* currentContext = nullptr;  // not owned
    uint32_t lastReportedGlError = 0;                        // last error logged by this pass
};

class kxOpenGLMetaPass : public kxGenericMetaPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxOpenGLMetaPass(const std::string& name);
    ~kxOpenGLMetaPass() override;

    void setCurrentContext(kxGenericRenderingContext* context) override;
    void begin(bool flag) override;
    // The wait flag is not acted on.
    void end(bool flag, bool wait, bool check) override;

protected:
    kxOpenGLPassRenderingContext* currentContext = nullptr;  // not owned
    uint32_t lastReportedGlError = 0;                        // last error logged by this pass
};

}  // namespace kx
