#pragma once
// Line geometry: segments over a vertex buffer, as a strip (consecutive indices) or as independent
// pairs (segment k = indices 2k, 2k + 1), with a colour and a width.

#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxDescriptionInterface.h"
#include "wm4/Wm4ColorRGB.h"
#include "wm4/Wm4ColorRGBA.h"

namespace kx {

class kxLine : public kxBaseGeometry, public kxDescriptionInterface {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // How a renderer draws the segments: 1 always on top of the scene (no depth test), 2 with the
    // depth test of the scene.
    enum DrawMethod : int32_t { DM_OVERLAY = 1, DM_DEPTH_TESTED = 2 };

    // Either buffer may be null.
    kxLine(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer, bool isStrip);
    // New zeroed buffers: vertexCount position-only vertices and indexCount 32-bit indices.
    kxLine(int vertexCount, int indexCount, bool isStrip);
    // A strip of count vertices and count indices.
    explicit kxLine(int count);
    ~kxLine() override;

    bool isStrip() const { return mStrip; }
    int GetSegmentQuantity() const;

    const Wm4::ColorRGB& getColor() const { return mColor; }
    void setColor(const Wm4::ColorRGB& color) {
        mColor = color;
        mAlpha = 1.0f;
    }
    void setColor(const Wm4::ColorRGBA& color) {
        mColor = Wm4::ColorRGB(color[0], color[1], color[2]);
        mAlpha = color[3];
    }
    float getAlpha() const { return mAlpha; }
    int32_t getDrawMethod() const { return mDrawMethod; }
    void setDrawMethod(int32_t method) { mDrawMethod = method; }
    float getWidth() const { return mWidth; }
    void setWidth(float width) { mWidth = width; }

    void updateObjectDescription(std::string& text) const override;

    // Record after the kxBaseGeometry record: strip byte, colour (3 floats), width (float).
    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    // Copies the line state (buffers shared) into a kxLine target; a null target receives a new
    // line.
    bool Clone(kxRttiInterface*& target) const override;

    static kxRttiInterface* Factory(kxBaseStream& stream);

private:
    Wm4::ColorRGB mColor;                   // line colour, black by default
    float mWidth = 1.0f;                    // line width
    float mAlpha = 1.0f;                    // opacity (not streamed)
    int32_t mDrawMethod = DM_DEPTH_TESTED;  // DrawMethod (not streamed)
    bool mStrip = false;                    // strip or independent pairs
};

}  // namespace kx
