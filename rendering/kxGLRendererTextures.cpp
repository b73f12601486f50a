// Texture parameters, uploads, deletion and binding of the GL renderer.
#include <GL/glew.h>
#include <GL/glu.h>

#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLMemoryObserver.h"
#include "rendering/kxGLRenderer.h"

namespace kx {

// Holes of the historical table are filled so that every entry either uploads consistently (the
// pixel format and type match the image's bytes per pixel) or has internal format 0 and is refused:
// 2 to 4 are S3TC (block sizes in compressedBlockBytes), 5 packs 5-5-5-1 into 16 bits, 6 and 8 read
// 16- and 32-bit unsigned depth, 7 (three-byte depth) has no GL pixel type and is refused, 15 reads
// signed integers, the intensity modes read one red channel, 32 is depth 24 + stencil 8.
const unsigned kxGLRenderer::ms_aeImageComponents[36] = {GL_RGB8,
                                                         GL_RGBA8,
                                                         GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                                                         GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
                                                         GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
                                                         GL_RGB5_A1,
                                                         GL_DEPTH_COMPONENT16,
                                                         0,
                                                         GL_DEPTH_COMPONENT32,
                                                         GL_RGB8,
                                                         GL_RGBA8,
                                                         GL_RGB32F,
                                                         GL_RGBA32F,
                                                         GL_RGB16F,
                                                         GL_RGBA16F,
                                                         GL_RGB16I,
                                                         GL_RGBA16,
                                                         GL_RGBA32I,
                                                         GL_RGBA16UI,
                                                         GL_RGBA32UI,
                                                         GL_INTENSITY8,
                                                         GL_INTENSITY16,
                                                         GL_INTENSITY16F_ARB,
                                                         GL_INTENSITY32F_ARB,
                                                         GL_R8I,
                                                         GL_R16I,
                                                         GL_R32I,
                                                         GL_R8UI,
                                                         GL_R16UI,
                                                         GL_R32UI,
                                                         GL_R8,
                                                         GL_R16,
                                                         GL_DEPTH24_STENCIL8,
                                                         GL_R32F,
                                                         0,
                                                         0};
// Indexed by the same image format number as ms_aeImageComponents; an upload passes both entries
// together. Integer internal formats need an _INTEGER pixel format, because GL rejects GL_RGBA
// data for GL_RGBA32I. Entry 16 is GL_RGBA16, a normalised format, so it keeps plain GL_RGBA.
const unsigned kxGLRenderer::ms_aeImageFormats[36] = {GL_RGB,
                                                      GL_RGBA,
                                                      GL_RGB,
                                                      GL_RGBA,
                                                      GL_RGBA,
                                                      GL_RGBA,
                                                      GL_DEPTH_COMPONENT,
                                                      GL_DEPTH_COMPONENT,
                                                      GL_DEPTH_COMPONENT,
                                                      GL_RGB,
                                                      GL_RGBA,
                                                      GL_RGB,
                                                      GL_RGBA,
                                                      GL_RGB,
                                                      GL_RGBA,
                                                      GL_RGB_INTEGER,
                                                      GL_RGBA,
                                                      GL_RGBA_INTEGER,
                                                      GL_RGBA_INTEGER,
                                                      GL_RGBA_INTEGER,
                                                      GL_RED,
                                                      GL_RED,
                                                      GL_RED,
                                                      GL_RED,
                                                      GL_RED_INTEGER,
                                                      GL_RED_INTEGER,
                                                      GL_RED_INTEGER,
                                                      GL_RED_INTEGER,
                                                      GL_RED_INTEGER,
                                                      GL_RED_INTEGER,
                                                      GL_RED,
                                                      GL_RED,
                                                      GL_DEPTH_STENCIL,
                                                      GL_RED,
                                                      0,
                                                      0};
// Pixel format and type together fix the size of a source pixel, which has to agree with
// ms_aeNoBytesPerPixel. Entry 13 pairs GL_RGB with GL_HALF_FLOAT, 3 channels of 2 bytes, and its
// byte entry is 6. Entries 5 and 32 are packed types: one value of 2 or 4 bytes holds all the
// channels of a pixel.
const unsigned kxGLRenderer::ms_aeImageTypes[36] = {GL_UNSIGNED_BYTE,
                                                    GL_UNSIGNED_BYTE,
                                                    GL_UNSIGNED_BYTE,
                                                    GL_UNSIGNED_BYTE,
                                                    GL_UNSIGNED_BYTE,
                                                    GL_UNSIGNED_SHORT_5_5_5_1,
                                                    GL_UNSIGNED_SHORT,
                                                    GL_FLOAT,
                                                    GL_UNSIGNED_INT,
                                                    GL_UNSIGNED_BYTE,
                                                    GL_UNSIGNED_BYTE,
                                                    GL_FLOAT,
                                                    GL_FLOAT,
                                                    GL_HALF_FLOAT,
                                                    GL_HALF_FLOAT,
                                                    GL_SHORT,
                                                    GL_UNSIGNED_SHORT,
                                                    GL_INT,
                                                    GL_UNSIGNED_SHORT,
                                                    GL_UNSIGNED_INT,
                                                    GL_UNSIGNED_BYTE,
                                                    GL_UNSIGNED_SHORT,
                                                    GL_HALF_FLOAT,
                                                    GL_FLOAT,
                                                    GL_BYTE,
                                                    GL_SHORT,
                                                    GL_INT,
                                                    GL_UNSIGNED_BYTE,
                                                    GL_UNSIGNED_SHORT,
                                                    GL_UNSIGNED_INT,
                                                    GL_UNSIGNED_BYTE,
                                                    GL_UNSIGNED_SHORT,
                                                    GL_UNSIGNED_INT_24_8,
                                                    GL_FLOAT,
                                                    0,
                                                    0};
// Sizes for tightly packed pixels. Entries 2 to 4 are 0 because S3TC data is counted in blocks
// rather than pixels, so GetLevelByteSize must test for them before it multiplies by this table.
const unsigned kxGLRenderer::ms_aeNoBytesPerPixel[36] = {3,  4, 0, 0, 0, 2,  2, 3,  4, 3, 4, 12,
                                                         16, 6, 8, 6, 8, 16, 8, 16, 1, 2, 2, 4,
                                                         1,  2, 4, 1, 2, 4,  1, 2,  4, 4, 0, 0};
// Indexed by the texture dimension: 4 is the cube map and 5 is a second way to ask for a 2D
// target. The 0 at index 0 stands for no target.
const unsigned kxGLRenderer::ms_aeSamplerTypes[6] = {
    0, GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D};
// Indexed by the wrap number of a texture axis. wrapModes uses the last entry, 4, as its fallback,
// so a reordering here changes what bad values turn into.
const unsigned kxGLRenderer::ms_aeWrapMode[5] = {GL_CLAMP, GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_BORDER,
                                                 GL_CLAMP_TO_EDGE};
// Indexed by the filter number and used for minification. Entries 0 and 1 sample the base level
// alone, while 2 to 5 read mip levels and need a complete chain of them.
const unsigned kxGLRenderer::ms_aeTextureMipmap[6] = {GL_NEAREST,
                                                      GL_LINEAR,
                                                      GL_NEAREST_MIPMAP_NEAREST,
                                                      GL_NEAREST_MIPMAP_LINEAR,
                                                      GL_LINEAR_MIPMAP_NEAREST,
                                                      GL_LINEAR_MIPMAP_LINEAR};

namespace {

// These modes hold whole 4 x 4 blocks, so they take the glCompressedTexImage2D path with an
// explicit byte count instead of a pixel format and type.
bool isCompressed(int format) { return format >= 2 && format <= 4; }

// Bytes of one 4 x 4 block of the S3TC modes.
unsigned compressedBlockBytes(int format) { return format == 2 ? 8u : 16u; }

// A dimension outside 1 to 5 gives 0, which beginTextureLoad takes as a refusal. The range test
// comes before the table read and keeps the index in bounds.
unsigned targetOfDimension(int dimension) {
    return dimension >= 1 && dimension <= 5 ? kxGLRenderer::ms_aeSamplerTypes[dimension] : 0u;
}

}  // namespace

// The range test has to come first, since it guards the table read. The limit 34 shuts out the two
// trailing entries, and the zero test refuses the hole inside the range: format 6 passes, 7 does
// not.
bool kxGLRenderer::IsUploadableFormat(int format) {
    return format >= 0 && format < 34 && ms_aeImageComponents[format] != 0;
}

// Byte size of one mip level with tightly packed rows. Refused formats and negative sizes give 0,
// and so does an empty level, so 0 alone does not tell an error from an empty image.
uint64_t kxGLRenderer::GetLevelByteSize(int format, int width, int height) {
    if (!IsUploadableFormat(format) || width < 0 || height < 0) {
        return 0;
    }
    if (isCompressed(format)) {
        // Partial blocks are stored whole, hence the rounding up. A 5 x 5 level in format 2 has 2
        // x 2 blocks of 8 bytes, 32 in all, and a 1 x 1 level at the end of a mip chain still
        // takes one block of 8 bytes.
        return uint64_t((width + 3) / 4) * uint64_t((height + 3) / 4) * compressedBlockBytes(format);
    }
    // The factors are widened before they are multiplied: 65536 x 65536 pixels of 4 bytes would
    // not fit in 32 bits.
    return uint64_t(width) * uint64_t(height) * ms_aeNoBytesPerPixel[format];
}

// Same test as IsUploadableFormat, with a log entry on refusal. The loaders call it before they
// create a GL name, and the upload methods call it again before they index the tables.
bool kxGLRenderer::checkFormat(int format) const {
    if (IsUploadableFormat(format)) {
        return true;
    }
    KX_LOG_CRITICAL("gl") << "Fail to upload texture: image format mode " << format << " has no GL format";
    return false;
}

// Creates the texture object and sets everything except the wrap modes. The new texture stays
// bound to target on the active unit, and the upload and wrapModes calls that follow rely on that
// binding, so nothing may bind another texture there in between.
void kxGLRenderer::setTexParameters(unsigned& name, TextureTarget target,
                                    TextureInternalFormat internalFormat, int maxLevel,
                                    const Wm4::ColorRGBA& border, kxTexture::FilterType filter,
                                    float anisotropy) {
    // Overwrites whatever name held. An earlier texture under that variable is not deleted here,
    // so the caller has to release it first.
    glGenTextures(1, &name);
    glBindTexture(target, name);
    if (isAnisotropicFilteringSupported()) {
        // GL reports an error for an anisotropy below 1, so smaller values, 0 included, are raised
        // to 1, which means no anisotropic filtering.
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy > 1.0f ? anisotropy : 1.0f);
    }
    // Magnification accepts just GL_NEAREST and GL_LINEAR, so the six filter numbers are folded
    // into two: 0 and 2 become nearest, the others linear.
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter == 0 || filter == 2 ? GL_NEAREST : GL_LINEAR);
    // The two 32-bit float colour formats are minified with GL_NEAREST whatever filter was asked
    // for. That mode reads no further mip levels, so maxLevel is not needed in this branch.
    if (internalFormat == GL_RGBA32F || internalFormat == GL_RGB32F) {
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    } else {
        // With maxLevel at 0 or below the GL default of 1000 stays in force, and a mipmapping
        // filter then needs levels all the way down to 1 x 1.
        if (maxLevel > 0) {
            glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, maxLevel);
        }
        // A filter number outside the table becomes 1, GL_LINEAR, which works without mip levels.
        const int index = filter >= 0 && filter < 6 ? filter : 1;
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(ms_aeTextureMipmap[index]));
    }
    // The border colour shows up only under wrap modes that sample the border, such as
    // GL_CLAMP_TO_BORDER, but it is set for every texture.
    const float colour[4] = {border[0], border[1], border[2], border[3]};
    glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, colour);
}

// Acts on the texture bound to target, so it has to run after setTexParameters. One entry of wraps
// is read per axis, up to the smaller of dimension and 3: dimension 4 or 5 therefore needs three
// entries. A null wraps leaves the GL default, GL_REPEAT, on all axes.
void kxGLRenderer::wrapModes(unsigned target, int dimension, const int* wraps) {
    static const GLenum axes[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
    for (int i = 0; i < dimension && i < 3 && wraps != nullptr; ++i) {
        // A wrap number outside 0 to 4 falls back to 4, GL_CLAMP_TO_EDGE.
        const int wrap = wraps[i] >= 0 && wraps[i] < 5 ? wraps[i] : 4;
        glTexParameteri(target, axes[i], GLint(ms_aeWrapMode[wrap]));
    }
}

// Reports the image to memoryObserver, then hands data to GL unchanged, so its rows must already
// follow the current GL_UNPACK_ALIGNMENT. name serves the observer; GL itself writes to whatever
// texture is bound to target.
void kxGLRenderer::TexImage2D(unsigned name, unsigned target, int level, TextureInternalFormat internalFormat,
                              int width, int height, int border, TextureExternalFormat externalFormat,
                              TextureType type, const void* data) {
    memoryObserver->onTextureCreated(name, TextureTarget(target), internalFormat, externalFormat, type, width,
                                     height);
    glTexImage2D(target, level, GLint(internalFormat), width, height, border, externalFormat, type, data);
}

// Variant for tightly packed rows. It compares the row length with the unpack alignment in force
// and falls back to uploading row by row when GL would expect padding that the data does not have.
// The global alignment setting is left as it was.
void kxGLRenderer::TexImage2D(unsigned name, unsigned target, int level, TextureInternalFormat internalFormat,
                              int width, int height, int border, TextureExternalFormat externalFormat,
                              TextureType type, const void* data, unsigned bytesPerPixel) {
    memoryObserver->onTextureCreated(name, TextureTarget(target), internalFormat, externalFormat, type, width,
                                     height);
    // 4 is the GL default and remains in place should the query write nothing.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    const uint64_t rowBytes = uint64_t(width > 0 ? width : 0) * bytesPerPixel;
    // GL rounds the start of each row up to the alignment. An RGB image 5 pixels wide has rows of
    // 15 bytes, and with alignment 4 GL would step 16, shearing the picture and reading past its
    // end. At 4 pixels the row has 12 bytes and one call is enough. Null data just reserves
    // storage, so its rows do not matter.
    if (data == nullptr || alignment <= 1 || rowBytes % uint64_t(alignment) == 0) {
        glTexImage2D(target, level, GLint(internalFormat), width, height, border, externalFormat, type, data);
        return;
    }
    // glTexSubImage2D can write only into a level that already exists, so the level is first
    // allocated without data.
    glTexImage2D(target, level, GLint(internalFormat), width, height, border, externalFormat, type, nullptr);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int row = 0; row < height; ++row) {
        // Padding applies between the rows of one call, so a call with a single row never meets
        // it. In the 15-byte example row 2 starts at byte 30.
        glTexSubImage2D(target, level, 0, row, width, 1, externalFormat, type,
                        bytes + uint64_t(row) * rowBytes);
    }
}

// Uploads ready-made levels, so levels needs levelCount pointers and sizes three ints per level.
// The texture must already be bound: for a cube map target is one face, while name is still the
// name of the whole texture.
void kxGLRenderer::uploadImageWithManualMipMap(int format, unsigned char** levels, int levelCount,
                                               const int* sizes, unsigned target, unsigned name) {
    if (!checkFormat(format)) {
        return;
    }
    // The same levels 0 to levelCount - 1 for compressed and plain modes.
    for (int i = 0; i < levelCount; ++i) {
        // The stride is 3 though the third int of each level is not read here: level 2 takes its
        // width from sizes[6] and its height from sizes[7].
        const int width = sizes[3 * i];
        const int height = sizes[3 * i + 1];
        if (isCompressed(format)) {
            // GL rejects a byte count that does not match the size and format exactly. An 8 x 8
            // level in format 3 gives 2 x 2 blocks of 16 bytes, 64 in all.
            glCompressedTexImage2D(target, i, ms_aeImageComponents[format], width, height, 0,
                                   GLsizei(GetLevelByteSize(format, width, height)), levels[i]);
        } else {
            TexImage2D(name, target, i, TextureInternalFormat(ms_aeImageComponents[format]), width, height, 0,
                       TextureExternalFormat(ms_aeImageFormats[format]), TextureType(ms_aeImageTypes[format]),
                       levels[i], ms_aeNoBytesPerPixel[format]);
        }
    }
}

void kxGLRenderer::uploadImageWithAutomaticMipMap(int format, const void* data, const int* size,
                                                  unsigned target, unsigned name) {
    if (!checkFormat(format) || isCompressed(format)) {
        return;
    }
    // glGenerateMipmap is core from GL 3.0 on. Older contexts let GLU compute the levels on the
    // CPU.
    if (glConfiguration.mMajorVersion >= 3) {
        TexImage2D(name, target, 0, TextureInternalFormat(ms_aeImageComponents[format]), size[0], size[1], 0,
                   TextureExternalFormat(ms_aeImageFormats[format]), TextureType(ms_aeImageTypes[format]),
                   data, ms_aeNoBytesPerPixel[format]);
        // The chain is derived from level 0 of the bound texture, so this call must come after the
        // upload.
        glGenerateMipmap(target);
    } else {
        // GLU scales the image and uploads every level itself, level 0 included, so no separate
        // upload is needed in this branch.
        gluBuild2DMipmaps(target, GLint(ms_aeImageComponents[format]), size[0], size[1],
                          ms_aeImageFormats[format], ms_aeImageTypes[format], data);
    }
}

// Uploads level 0 and nothing else. A filter that reads mip levels, 2 to 5, needs more than this
// method supplies.
void kxGLRenderer::uploadImageWithoutMipMap(int format, const void* data, const int* size, unsigned target,
                                            unsigned name) {
    if (!checkFormat(format)) {
        return;
    }
    if (isCompressed(format)) {
        glCompressedTexImage2D(target, 0, ms_aeImageComponents[format], size[0], size[1], 0,
                               GLsizei(GetLevelByteSize(format, size[0], size[1])), data);
    } else {
        TexImage2D(name, target, 0, TextureInternalFormat(ms_aeImageComponents[format]), size[0], size[1], 0,
                   TextureExternalFormat(ms_aeImageFormats[format]), TextureType(ms_aeImageTypes[format]),
                   data, ms_aeNoBytesPerPixel[format]);
    }
}

// Common start of the loaders that choose their target by dimension. The result is both the GL
// target for the following calls and the success flag, with 0 meaning refused.
unsigned kxGLRenderer::beginTextureLoad(unsigned& name, int format, int dimension, int maxLevel,
                                        float anisotropy, const Wm4::ColorRGBA& border, int filter) {
    const unsigned target = targetOfDimension(dimension);
    // Both tests run before a GL name is generated, so a refusal leaves name untouched and the
    // current binding unchanged. A bad format is logged by checkFormat; a bad dimension is refused
    // without a message.
    if (!checkFormat(format) || target == 0) {
        return 0;
    }
    setTexParameters(name, TextureTarget(target), TextureInternalFormat(ms_aeImageComponents[format]),
                     maxLevel, border, kxTexture::FilterType(filter), anisotropy);
    return target;
}

// Follows the sequence shared by the loaders: create and bind, upload, then set the wrap modes on
// the texture that is still bound.
void kxGLRenderer::onLoad2DTextureWithManualMipMaping(unsigned& name, int format, unsigned char** levels,
                                                      int levelCount, const int* sizes, int dimension,
                                                      int maxLevel, float anisotropy,
                                                      const Wm4::ColorRGBA& border, const int* wraps,
                                                      int filter) {
    const unsigned target = beginTextureLoad(name, format, dimension, maxLevel, anisotropy, border, filter);
    // Going on after a refusal would change whichever texture happened to be bound.
    if (target == 0) {
        return;
    }
    uploadImageWithManualMipMap(format, levels, levelCount, sizes, target, name);
    wrapModes(target, dimension, wraps);
}

// Parameters belong to the cube map as a whole and go to GL_TEXTURE_CUBE_MAP, while the images go
// to six separate face targets. faces is indexed by face and then by level, must hold six entries,
// and all faces share the one sizes array.
void kxGLRenderer::onLoadCubeTexture(unsigned& name, int format, unsigned char*** faces, int levelCount,
                                     const int* sizes, int dimension, int maxLevel, float anisotropy,
                                     const Wm4::ColorRGBA& border, const int* wraps, int filter) {
    // The target is fixed, so beginTextureLoad is not used and the format has to be checked here,
    // before a name is created for a format that has no GL counterpart.
    if (!checkFormat(format)) {
        return;
    }
    setTexParameters(name, TextureTarget(GL_TEXTURE_CUBE_MAP),
                     TextureInternalFormat(ms_aeImageComponents[format]), maxLevel, border,
                     kxTexture::FilterType(filter), anisotropy);
    for (int face = 0; face < 6; ++face) {
        // The face targets are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, so face 3
        // goes to GL_TEXTURE_CUBE_MAP_NEGATIVE_Y. The faces array must follow that order.
        uploadImageWithManualMipMap(format, faces[face], levelCount, sizes,
                                    GL_TEXTURE_CUBE_MAP_POSITIVE_X + unsigned(face), name);
    }
    // dimension does not choose the target here, it just limits the axes: 2 sets S and T, 3 or
    // more sets R as well.
    wrapModes(GL_TEXTURE_CUBE_MAP, dimension, wraps);
}

void kxGLRenderer::onLoad2DTextureWithAutomaticMipMaping(unsigned& name, int format, const void* data,
                                                         const int* size, int dimension, int maxLevel,
                                                         float anisotropy, const Wm4::ColorRGBA& border,
                                                         const int* wraps, int filter) {
    const unsigned target = beginTextureLoad(name, format, dimension, maxLevel, anisotropy, border, filter);
    if (target == 0) {
        return;
    }
    // size supplies width and height. The levels below it are made from data, so the caller passes
    // a single image.
    uploadImageWithAutomaticMipMap(format, data, size, target, name);
    wrapModes(target, dimension, wraps);
}

void kxGLRenderer::onLoad2DTextureWithoutMipMaping(unsigned& name, int format, const void* data,
                                                   const int* size, int dimension, int maxLevel,
                                                   float anisotropy, const Wm4::ColorRGBA& border,
                                                   const int* wraps, int filter) {
    const unsigned target = beginTextureLoad(name, format, dimension, maxLevel, anisotropy, border, filter);
    if (target == 0) {
        return;
    }
    // Takes compressed data too, with the byte count worked out from format and size.
    uploadImageWithoutMipMap(format, data, size, target, name);
    wrapModes(target, dimension, wraps);
}

// The entries of size that are read depend on dimension: one for 1D, three for 3D.
void kxGLRenderer::onLoad1D3DTexture(unsigned& name, int format, const void* data, const int* size,
                                     int dimension, int maxLevel, float anisotropy,
                                     const Wm4::ColorRGBA& border, const int* wraps, int filter) {
    const unsigned target = beginTextureLoad(name, format, dimension, maxLevel, anisotropy, border, filter);
    if (target == 0) {
        return;
    }
    if (dimension == 1) {
        // GLU builds the whole 1D mip chain, so mipmapping filters find their levels.
        gluBuild1DMipmaps(target, GLint(ms_aeImageComponents[format]), size[0], ms_aeImageFormats[format],
                          ms_aeImageTypes[format], data);
    } else if (dimension == 3) {
        // Uploads the volume as level 0 from one block of data that holds size[2] slices one after
        // another.
        glTexImage3D(target, 0, GLint(ms_aeImageComponents[format]), size[0], size[1], size[2], 0,
                     ms_aeImageFormats[format], ms_aeImageTypes[format], data);
    } else if (dimension != 2) {
        // Dimensions 4 and 5 arrive here, because beginTextureLoad has already refused anything
        // outside 1 to 5.
        KX_LOG_DEBUG(nullptr) << "kxTexture type not taken into account";
    }
    wrapModes(target, dimension, wraps);
}

// The observer hears of each name before GL frees it; afterwards GL may hand the same name out
// again for a new texture. names must hold count entries.
void kxGLRenderer::deleteTextures(int count, const unsigned* names) {
    for (int i = 0; i < count; ++i) {
        memoryObserver->onTextureDeleted(names[i]);
    }
    glDeleteTextures(count, names);
}

// Returns true when a GL texture was deleted. A null bindable or one of another type fails the
// cast and gives false. The GL context that owns the texture has to be current.
bool kxGLRenderer::releaseTexture(kxBindable* bindable) {
    kxPhysicalTextureId* physical = dynamic_cast<kxPhysicalTextureId*>(bindable);
    if (physical == nullptr) {
        return false;
    }
    bool deleted = false;
    kxResourceIdentifier* identifier = physical->getCurrentIdentifier();
    if (identifier != nullptr) {
        deleteTextures(1, &identifier->glName);
        deleted = true;
    }
    // The identifier is detached before it is freed, so physical is not left holding a dangling
    // pointer. Its glName was needed above, which is why the deletion of the texture comes first.
    physical->forgetIdentifier(identifier);
    delete identifier;
    return deleted;
}

// A texture without a GL name is skipped, and the unit then keeps its earlier binding. unit counts
// from 0, so 3 selects GL_TEXTURE3. That unit stays active after the call.
void kxGLRenderer::enableTexture(const kxTexture* texture, const unsigned& unit) {
    if (texture == nullptr || texture->getGLName() == 0) {
        return;
    }
    glActiveTexture(GL_TEXTURE0 + unit);
    // The target must match the one the texture was created with, as GL refuses to bind a name to
    // a second target. Kind 4 is the 3D case.
    glBindTexture(texture->kind == 4 ? GL_TEXTURE_3D : GL_TEXTURE_2D, texture->getGLName());
}

// Affects the 2D target of the active unit, usually the one enableTexture selected last. Other
// units, and a 3D texture on this one, stay bound.
void kxGLRenderer::disableTexture() { glBindTexture(GL_TEXTURE_2D, 0); }

}  // namespace kx
