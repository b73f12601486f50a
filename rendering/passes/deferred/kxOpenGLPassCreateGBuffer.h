#pragma once
// First pass of a deferred pipeline: owns the G-buffer frame buffer (one float colour texture per
// channel of the format, one depth texture), keeps it at the viewport size, rebuilds its layout at the
// first begin after setFormat and clears it once after a rebuild (or every frame with setClear). It
// draws nothing: fill passes derive from it. Every G-buffer texture is locked in the texture pool
// under its channel's name (the depth under the depth name).
//
// Published: "GBufferDescriptor" (kxFBODescriptor const*), the frame buffer's description, updated in
// place so the address never changes; "GBufferDescriptorUpdate" (bool*), true in a frame whose begin
// rebuilt the layout. An unusable format (depth format, component count 2 to 4, precision 0 or 1) is
// dropped silently at begin: the previous layout stays.
//
// GL context thread only.

#include <string>

#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPass.h"

namespace kx {

// Adds the attachments of format to a descriptor that has none: one float colour texture per
// channel and a depth texture, each locked under its name. False, descriptor untouched, for an
// unusable format.
bool describeGBuffer(const GBufferFormat& format, FBODescriptor& descriptor);

class kxOpenGLPassCreateGBuffer : public kxOpenGLPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxOpenGLPassCreateGBuffer(const std::string& name);
    ~kxOpenGLPassCreateGBuffer() override;

    // Takes effect at the next begin.
    void setFormat(const GBufferFormat& format);
    const GBufferFormat& getFormat() const { return format; }
    void setClear(bool clear) { clearAlways = clear; }
    // The pass keeps its reference.
    FrameBufferObject* getFBO() const { return frameBuffer; }
    bool isLayoutUpdated() const { return layoutUpdated; }

    void begin(bool flag) override;
    void run() override;
    void end(bool flag, bool wait, bool check) override;
    // Declares "GBufferDescriptor" and "GBufferDescriptorUpdate".
    void inOutVariableResolution(kxPipelineCompileContext* context) override;

private:
    // Rebuilds the description from the format; false (description untouched) for an unusable one.
    bool rebuildLayout(int width, int height);

    FrameBufferObject* frameBuffer;  // one reference held; never replaced
    GBufferFormat format;            // as last given to setFormat
    bool layoutChanged = false;      // set by setFormat, consumed by begin
    bool layoutUpdated = false;      // true from a rebuilding begin to the next begin
    bool clearAlways = false;        // setClear
    bool clearOnce = false;          // raised by a rebuild, consumed by run
};

}  // namespace kx
