/*
 * Picks the named textures to dump for a tile step and writes those it finds as PNG files.
 * screenshotDumpRows only builds a table of names and descriptions; dumpScreenshotTextures then
 * looks each row up, downloads it and saves it. The lookup takes the description along with the
 * name, so a format, filter or mode here has to follow any change made where the texture is
 * created. A row that fails at one stage is dropped without stopping the others.
 */
#include "jobrenderer/kernel/ScreenshotDebugDumps.h"

#include <GL/glew.h>

#include "kxPNGDriver.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxOpenGLEngine.h"

namespace tq {
namespace solvers {

namespace {

// One filter value serves both magnification and minification, so a texture pooled with two
// different filters cannot be described through this helper.
kx::TextureDescriptor describe(int width, int height, kx::TextureMode mode, uint32_t internal,
                               uint32_t external, uint32_t type, uint32_t filter) {
    kx::TextureDescriptor d;
    d.mode = mode;
    d.width = width;
    d.height = height;
    d.internalFormat = kx::TextureInternalFormat(internal);
    d.externalFormat = kx::TextureExternalFormat(external);
    d.type = kx::TextureType(type);
    d.magFilter = kx::TextureMagFilter(filter);
    d.minFilter = kx::TextureMinFilter(filter);
    d.mipLevels = 0;
    d.contextSized = true;
    return d;
}

// Another attachment's formats at this size and mode.
kx::TextureDescriptor like(const kx::TextureDescriptor& formats, int width, int height) {
    return describe(width, height, kx::TM_Static, formats.internalFormat, formats.externalFormat,
                    formats.type, formats.magFilter);
}

}  // namespace

// Steps that leave the same textures share a case. Steps 1 and 4 give nine rows with both G-buffer
// formats, and four when both pointers are null.
std::vector<ScreenshotDumpRow> screenshotDumpRows(int step, int width, int height,
                                                  const kx::TextureDescriptor* gBufferDepth,
                                                  const kx::TextureDescriptor* gBufferColor) {
    std::vector<ScreenshotDumpRow> rows;
    auto add = [&](const char* texture, const char* dump, const kx::TextureDescriptor& d) {
        rows.push_back({texture, dump, d});
    };
    const kx::TextureMode statics = kx::TM_Static;
    switch (step) {
        case 0:
        case 3:
            add("LD_STATIC_OCCLUDER_IDS", "ld_ids",
                describe(width, height, statics, GL_RGB16F, GL_RGB, GL_FLOAT, GL_NEAREST));
            if (gBufferDepth != nullptr)
                add("LD_STATIC_OCCLUDER_DEPTH", "ld_depth", like(*gBufferDepth, width, height));
            break;
        case 1:
        case 4:
            if (gBufferDepth != nullptr) add("GBUFFER_DEPTH", "gb_depth", like(*gBufferDepth, width, height));
            // The one colour description stands for all three G-buffer colour textures, so they
            // are found only while they share its formats and filter.
            if (gBufferColor != nullptr) {
                add("GBUFFER_NORMAL_3_MAT_1", "gb_0", like(*gBufferColor, width, height));
                add("GBUFFER_OBJID_3_MAT_1", "gb_1", like(*gBufferColor, width, height));
                add("GBUFFER_VIEWZNORM_1_NA_1_FEATURE_1_NA_1", "gb_2", like(*gBufferColor, width, height));
            }
            add("RECONSTRUCTED_DEPTH", "reconstructed_depth",
                describe(width, height, statics, GL_RGB32F, GL_RGB, GL_FLOAT, GL_NEAREST));
            add("UNPACKED_INSTANCE_IDS", "unpack_ids",
                describe(width, height, statics, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST));
            add("UNPACKED_VECTORIZATION_DATA", "unpack_vecto",
                describe(width, height, statics, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST));
            add("GBUFFER_AND_LD_MIXED_DEBUG", "ld_hd_mixed_color",
                describe(width, height, statics, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, GL_NEAREST));
            if (gBufferDepth != nullptr) {
                add("GBUFFER_AND_LD_MIXED_DEPTH", "ld_hd_mixed_depth", like(*gBufferDepth, width, height));
            }
            break;
        case 2:
        case 5:
        case 7:
            // The same texture name is asked for here as 16-bit float with nearest filtering and
            // in the blend case as 8-bit with linear filtering; the description tells the two
            // apart.
            add("OUT_TEXTURE", "color",
                describe(width, height, kx::TM_Dynamic, GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_NEAREST));
            break;
        case 6:
        case -1:
            // GL_UNSIGNED_INT is the transfer type; the stored 8 bits per channel come from
            // GL_RGBA8.
            add("OUT_TEXTURE", "blend",
                describe(width, height, kx::TM_Dynamic, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT, GL_LINEAR));
            break;
        // An unknown step gives an empty table, for which dumpScreenshotTextures writes nothing
        // and returns 0.
        default:
            break;
    }
    return rows;
}

int dumpScreenshotTextures(kx::TextureManager& textures, const std::vector<ScreenshotDumpRow>& rows,
                           const std::function<std::string(const std::string&)>& dumpPath) {
    int written = 0;
    for (const ScreenshotDumpRow& row : rows) {
        const kx::TextureReference texture = textures.tryRequestNamedTexture(row.textureName, row.descriptor);
        if (!texture) {
            continue;
        }
        kx::kxPointer<kx::kxImage> image;
        // The channels are rescaled for viewing, so pixel values in the PNG are not the raw depths
        // or ids. The image pointer is tested as well as the result because the save below
        // dereferences it.
        if (!kx::kxOpenGLEngine::DownloadTextureAsImage(texture, image,
                                                        kx::kxOpenGLEngine::CONVERSION_CHANNEL_RANGE) ||
            !image) {
            KX_LOG_WARNING(nullptr) << "Fail to download texture as image " << row.dumpName;
            continue;
        }
        // dumpPath is called only once a download has succeeded, and gets the name with its
        // extension, such as "gb_0.png".
        if (!kx::kxPNGDriver().saveImage(*image, dumpPath(row.dumpName + ".png"), nullptr,
                                         kx::SaveImageOptions())) {
            KX_LOG_WARNING(nullptr) << "Fail to save texture as image " << row.dumpName;
            continue;
        }
        // Reached only after a successful save: nine rows with two textures missing and one failed
        // save return 6.
        ++written;
    }
    return written;
}

}  // namespace solvers
}  // namespace tq
