#pragma once
// The texture maps of a geometry, and the two composite textures: a mix of two maps (with a cache
// map) and a falloff between two maps.

#include <vector>

#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTexture.h"
#include "wm4/Wm4ColorRGB.h"

namespace kx {

class kxTextureState : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxTextureState();
    ~kxTextureState() override;

    int getTextureCount() const { return int(mTextures.size()); }
    // Null for an empty slot or an index out of range.
    kxTexture* getTexture(int index) const {
        return index >= 0 && index < getTextureCount() ? mTextures[size_t(index)].get() : nullptr;
    }
    // Appends (null leaves an empty slot); returns the slot.
    int addTexture(kxTexture* texture);
    // Replaces a slot, growing the list with empty slots as needed; a negative index is ignored.
    void setTexture(int index, kxTexture* texture);

private:
    std::vector<kxPointer<kxTexture>> mTextures;  // one reference per occupied slot
};

// Kind 1: a blend of a first and a second map (or colours) by an amount, with a cache map.
class kxMixTexture : public kxTexture {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxMixTexture();
    ~kxMixTexture() override;

    float mixAmount = 0.5f;
    Wm4::ColorRGB color1 = Wm4::ColorRGB(0.0f, 0.0f, 0.0f);
    Wm4::ColorRGB color2 = Wm4::ColorRGB(1.0f, 1.0f, 1.0f);
    kxPointer<kxTexture> first;   // may be empty
    kxPointer<kxTexture> second;  // may be empty
    kxPointer<kxTexture> cache;   // may be empty
};

// Kind 2: a falloff between a first and a second map (or colours).
class kxFalloffTexture : public kxTexture {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxFalloffTexture();
    ~kxFalloffTexture() override;

    float amount1 = 1.0f;
    float amount2 = 1.0f;
    Wm4::ColorRGB color1 = Wm4::ColorRGB(0.0f, 0.0f, 0.0f);
    Wm4::ColorRGB color2 = Wm4::ColorRGB(1.0f, 1.0f, 1.0f);
    kxPointer<kxTexture> first;   // may be empty
    kxPointer<kxTexture> second;  // may be empty
};

}  // namespace kx
