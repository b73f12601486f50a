#pragma once
// An image with its chain of reduced levels: the image itself is the base level, and the levels
// below it (level 1, 2, ...) are images of their own, owned by it. Freeing the resident data frees
// the pixels of every level.

#include <vector>

#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {

class kxMipMapImageHandler : public kxImageHandler {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }
    int levelCount = 1;  // levels, the base level included
};

class kxMipMapImage : public kxImage {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    using kxImage::kxImage;
    ~kxMipMapImage() override;

    // Appends the next level below the last one; takes a reference. Null is ignored.
    void addMipMapImage(kxImage* level);
    // Levels below the base.
    int getMipMapCount() const { return int(mLevels.size()); }
    // Level index + 1 (0 is the first level below the base); null outside the chain.
    const kxImage* getMipMapImage(int index) const {
        return index >= 0 && index < getMipMapCount() ? mLevels[size_t(index)].get() : nullptr;
    }
    kxImage* editMipMapImage(int index) {
        return index >= 0 && index < getMipMapCount() ? mLevels[size_t(index)].get() : nullptr;
    }

    static const kxRtti& GetResourceHandlerType() { return kxMipMapImageHandler::TYPE; }
    const kxRtti& getResourceHandlerType() const override { return GetResourceHandlerType(); }
    // Memory size: the bytes of every level.
    kxDynamicLoadingResourceHandler* createHandler() const override;
    void freeResidentData() override;

private:
    std::vector<kxPointer<kxImage>> mLevels;  // level 1, 2, ...; one reference each
};

}  // namespace kx
