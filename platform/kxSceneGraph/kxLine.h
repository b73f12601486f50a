#pragma once
// Line geometry: segments over a vertex buffer, as a strip (consecutive indices) or as independent
// pairs (segment k = indices 2k, 2k + 1), with a colour and a width.

#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxDescriptionInterface.h"
#include "wm4/Wm4ColorRGB.h"

namespace kx {

class kxLine : public kxBaseGeometry, public kxDescriptionInterface {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // Either buffer may be null.
    kxLine(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer, bool isStrip);
    ~kxLine() override;

    bool isStrip() const { return mStrip; }
    int GetSegmentQuantity() const;

    const Wm4::ColorRGB& getColor() const { return mColor; }
    void setColor(const Wm4::ColorRGB& color) { mColor = color; }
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
    Wm4::ColorRGB mColor;   // line colour, black by default
    float mWidth = 1.0f;    // line width
    bool mStrip = false;    // strip or independent pairs
};

}  // namespace kx
