#include "kxSceneGraph/kxTextureState.h"

namespace kx {

const kxRtti kxTextureState::TYPE("kx.kxTextureState", &kxObject::TYPE);
const kxRtti kxMixTexture::TYPE("kx.kxMixTexture", &kxTexture::TYPE);
const kxRtti kxFalloffTexture::TYPE("kx.kxFalloffTexture", &kxTexture::TYPE);

kxTextureState::kxTextureState() = default;
kxTextureState::~kxTextureState() = default;

int kxTextureState::addTexture(kxTexture* texture) {
    mTextures.emplace_back(texture);
    return getTextureCount() - 1;
}

void kxTextureState::setTexture(int index, kxTexture* texture) {
    if (index < 0) {
        return;
    }
    if (index >= getTextureCount()) {
        mTextures.resize(size_t(index) + 1);
    }
    mTextures[size_t(index)] = texture;
}

kxMixTexture::kxMixTexture() { kind = 1; }
kxMixTexture::~kxMixTexture() = default;

kxFalloffTexture::kxFalloffTexture() { kind = 2; }
kxFalloffTexture::~kxFalloffTexture() = default;

}  // namespace kx
