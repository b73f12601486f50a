#pragma once
// The intermediate textures of a tile step as PNG files, for the worker's debug mode: which named
// textures each step leaves (with the exact description they are pooled under), downloaded with
// per-channel scaling and saved under the dump path of their dump name. GL context thread.

#include <functional>
#include <string>
#include <vector>

#include "rendering/textures/kxTextureManager.h"

namespace tq {
namespace solvers {

struct ScreenshotDumpRow {
    std::string textureName;
    std::string dumpName;  // the file is "<dumpName>.png"
    kx::TextureDescriptor descriptor;
};

// The rows of tile step 0 to 7 for an outer tile of width x height; step -1 (no tile context) is
// the final blend alone; other steps have none. gBufferDepth and gBufferColor give the formats of
// the G-buffer's depth and first colour attachments; the rows that need a missing one are left out.
std::vector<ScreenshotDumpRow> screenshotDumpRows(int step, int width, int height,
                                                  const kx::TextureDescriptor* gBufferDepth,
                                                  const kx::TextureDescriptor* gBufferColor);

// Saves each texture found under its name and description at dumpPath("<dumpName>.png"); missing
// ones are skipped, a failed download or save gives a WARNING line and the next row. Returns the
// files written.
int dumpScreenshotTextures(kx::TextureManager& textures, const std::vector<ScreenshotDumpRow>& rows,
                           const std::function<std::string(const std::string&)>& dumpPath);

}  // namespace solvers
}  // namespace tq
