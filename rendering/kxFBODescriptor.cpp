/*
 * Gives render target descriptions their value behaviour: copying, assignment and comparison. The
 * colour attachments sit in a vector that copies itself, while the optional depth attachment is
 * held by a unique pointer and needs explicit handling in each copy, assignment and comparison.
 */
#include "rendering/kxFBODescriptor.h"

namespace kx {

// textureName and lockName are not parameters; they start empty and are set on the object
// afterwards.
FBOColorDescriptor::FBOColorDescriptor(TextureMode textureMode, bool isContextSized,
                                       TextureInternalFormat internal, TextureExternalFormat external,
                                       TextureType texelType, TextureMagFilter mag, TextureMinFilter min,
                                       unsigned highestMip)
    : mode(textureMode),
      contextSized(isContextSized),
      internalFormat(internal),
      externalFormat(external),
      type(texelType),
      magFilter(mag),
      minFilter(min),
      highestMipLevel(highestMip) {}

bool FBOColorDescriptor::operator==(const FBOColorDescriptor& other) const {
    return mode == other.mode && contextSized == other.contextSized &&
           internalFormat == other.internalFormat && externalFormat == other.externalFormat &&
           type == other.type && magFilter == other.magFilter && minFilter == other.minFilter &&
           highestMipLevel == other.highestMipLevel && textureName == other.textureName &&
           lockName == other.lockName;
}

// The two names are not passed on either, as they concern the choice and locking of a texture, not
// its format.
void FBOColorDescriptor::copyToTextureDescriptor(TextureDescriptor& descriptor) const {
    descriptor.mode = mode;
    descriptor.internalFormat = internalFormat;
    descriptor.externalFormat = externalFormat;
    descriptor.type = type;
    descriptor.magFilter = magFilter;
    descriptor.minFilter = minFilter;
    descriptor.mipLevels = highestMipLevel;
    descriptor.contextSized = contextSized;
}

FBODescriptor::FBODescriptor(int w, int h, TextureTarget textureTarget)
    : width(w), height(h), target(textureTarget) {}

// Clones the depth description so that the two objects never share one. With no move constructor
// declared, construction from a temporary also comes through here.
FBODescriptor::FBODescriptor(const FBODescriptor& other)
    : width(other.width),
      height(other.height),
      target(other.target),
      colorDescriptors(other.colorDescriptors) {
    if (other.depthDescriptor) {
        depthDescriptor.reset(new FBOColorDescriptor(*other.depthDescriptor));
    }
}

FBODescriptor::~FBODescriptor() = default;

// Leaves out the depth description because the callers treat it differently: one clones it, the
// other swaps it.
void FBODescriptor::copyPlainFields(const FBODescriptor& other) {
    width = other.width;
    height = other.height;
    colorDescriptors = other.colorDescriptors;
    target = other.target;
}

FBODescriptor& FBODescriptor::operator=(const FBODescriptor& other) {
    if (this == &other) {
        return *this;
    }
    copyPlainFields(other);
    if (other.depthDescriptor) {
        setDepthDescriptor(*other.depthDescriptor);
    } else {
        depthDescriptor.reset();
    }
    return *this;
}

FBODescriptor& FBODescriptor::operator=(FBODescriptor&& other) {
    if (this == &other) {
        return *this;
    }
    copyPlainFields(other);
    // If this object had a depth description and other had none, this one ends without and other
    // holds the old one. The colour list of other stays intact.
    depthDescriptor.swap(other.depthDescriptor);
    return *this;
}

// Overwriting in place keeps pointers from editDepthDescriptor valid and also works when the
// argument is this object's own depth description.
void FBODescriptor::setDepthDescriptor(const FBOColorDescriptor& descriptor) {
    if (depthDescriptor) {
        *depthDescriptor = descriptor;
    } else {
        depthDescriptor.reset(new FBOColorDescriptor(descriptor));
    }
}

bool FBODescriptor::operator==(const FBODescriptor& other) const {
    if (width != other.width || height != other.height || colorDescriptors != other.colorDescriptors) {
        return false;
    }
    // Avoids dereferencing null: two descriptions without depth are equal at this point, and one
    // with depth never equals one without.
    if (!depthDescriptor || !other.depthDescriptor) {
        return !depthDescriptor && !other.depthDescriptor;
    }
    return *depthDescriptor == *other.depthDescriptor;
}

}  // namespace kx
