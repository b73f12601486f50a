#pragma once
// Registry of the GL textures the GL renderer specifies: per GL name, the target, formats, type and
// size of the last image reported for it. Used on the GL context's thread only.

#include <map>
#include <memory>

#include "rendering/textures/kxTextureManager.h"

namespace kx {

class kxGLMemoryObserver {
public:
    struct Description {
        TextureTarget target;
        TextureInternalFormat internalFormat;
        TextureExternalFormat externalFormat;
        TextureType type;
        int width;
        int height;
    };

    kxGLMemoryObserver();
    ~kxGLMemoryObserver();

    // Inserts, or overwrites the description kept under name.
    void onTextureCreated(unsigned name, TextureTarget target, TextureInternalFormat internalFormat,
                          TextureExternalFormat externalFormat, TextureType type, int width, int height);
    void onTextureDeleted(unsigned name);
    // Fills the four outputs when name is registered; leaves them untouched otherwise.
    void getTextureDescription(unsigned name, TextureTarget& target, TextureInternalFormat& internalFormat,
                               TextureExternalFormat& externalFormat, TextureType& type) const;
    // The whole description, or null.
    const Description* findDescription(unsigned name) const;
    size_t getTextureCount() const;
    void clear();
    // Bytes per texel of the render-target formats; 0 for any other.
    static int getBytesPerPixel(TextureInternalFormat internalFormat);

private:
    struct Record;
    std::unique_ptr<Record> d;
};

}  // namespace kx
