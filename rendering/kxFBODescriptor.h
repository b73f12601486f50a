#pragma once
// Descriptions of a render target before any GL object exists: one attachment (FBOColorDescriptor)
// and a whole framebuffer (FBODescriptor). Plain values, copied and compared by value.

#include <memory>
#include <string>
#include <vector>

#include "rendering/textures/kxTextureManager.h"

namespace kx {

class FBOColorDescriptor {
public:
    FBOColorDescriptor(TextureMode mode, bool contextSized, TextureInternalFormat internalFormat,
                       TextureExternalFormat externalFormat, TextureType type, TextureMagFilter magFilter,
                       TextureMinFilter minFilter, unsigned highestMipLevel);

    // All ten fields.
    bool operator==(const FBOColorDescriptor& other) const;
    bool operator!=(const FBOColorDescriptor& other) const { return !(*this == other); }
    // Everything but width, height and target, which the framebuffer fills.
    void copyToTextureDescriptor(TextureDescriptor& descriptor) const;

    TextureMode mode;
    bool contextSized;
    TextureInternalFormat internalFormat;
    TextureExternalFormat externalFormat;
    TextureType type;
    TextureMagFilter magFilter;
    TextureMinFilter minFilter;
    unsigned highestMipLevel;
    std::string textureName;  // empty: any pooled texture; else the texture locked under it
    std::string lockName;     // empty: none; else the attachment's texture is locked under it
};

class FBODescriptor {
public:
    FBODescriptor(int width, int height, TextureTarget target);
    FBODescriptor(const FBODescriptor& other);
    FBODescriptor& operator=(const FBODescriptor& other);
    // Copies the colour list and exchanges the depth descriptions.
    FBODescriptor& operator=(FBODescriptor&& other);
    ~FBODescriptor();

    std::vector<FBOColorDescriptor>& editColorDescriptors() { return colorDescriptors; }
    const std::vector<FBOColorDescriptor>& getColorDescriptors() const { return colorDescriptors; }
    const FBOColorDescriptor* getDepthDescriptor() const { return depthDescriptor.get(); }
    FBOColorDescriptor* editDepthDescriptor() { return depthDescriptor.get(); }
    void setDepthDescriptor(const FBOColorDescriptor& descriptor);

    // Sizes, attachments in order and depth attachment; the texture target is not compared.
    bool operator==(const FBODescriptor& other) const;
    bool operator!=(const FBODescriptor& other) const { return !(*this == other); }

    int width;
    int height;
    TextureTarget target;

private:
    void copyPlainFields(const FBODescriptor& other);  // sizes, colour list, target

    std::vector<FBOColorDescriptor> colorDescriptors;
    std::unique_ptr<FBOColorDescriptor> depthDescriptor;  // null when there is no depth attachment
};

}  // namespace kx
