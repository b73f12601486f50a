// jobRendererKernelSample <directory URL> <pool id> <project id> <directory state folder>
//                         <geometric database folder> <output folder> [<width> <height> <ssaa>]
// A screenshot of the first build the directory double stored, through the job renderer's kernel on
// the headless context: its geometric database from the given folder, its low-definition occluders
// and visiblers from the build's static files, its source models streamed from the geometry pool
// behind the directory URL, a 40-degree view fitted to the geometry boxes, width x height
// (default 2048 x 1536) at supersampling ssaa (default 2), colour and instance identifiers. Writes
// both as PNG files into the output folder, the identifiers also in false colours
// (kernel_ids_falsecolours.png), and prints, per image, its size, path and the SHA-256 of its pixel
// bytes (RGB rows, top row first), then the tile count and times. Exits 1 on any failure,
// with its reason.
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "KernelSession.h"
#include "kxOpenSSL/kxSha256.h"
#include "kxSceneGraph/kxIoManager.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/glcontext/testsupport/FalseColours.h"
#include "streaming/passes/tests/TiledScreenshot.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int fail(const std::string& text) {
    std::fprintf(stderr, "jobRendererKernelSample: %s\n", text.c_str());
    return 1;
}

std::string pixelDigest(const kx::kxImage& image) {
    const size_t rowBytes = size_t(image.GetWidth()) * 3;
    std::vector<unsigned char> bytes;
    bytes.reserve(rowBytes * size_t(image.GetHeight()));
    for (int y = 0; y < image.GetHeight(); ++y) {
        const unsigned char* row = image.GetRow(uint64_t(y));
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    return kxOpenSSL::sha256Hex(bytes.data(), bytes.size());
}

bool positive(const char* text, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 1 || parsed > 65536) return false;
    value = int(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 10) {
        std::fprintf(stderr,
                     "usage: jobRendererKernelSample <directory URL> <pool id> <project id> <directory state "
                     "folder> <geometric database folder> <output folder> [<width> <height> <ssaa>]\n");
        return 2;
    }
    const std::string url = argv[1], pool = argv[2], project = argv[3], state = argv[4], dbFolder = argv[5],
                      output = argv[6];
    int width = 2048, height = 1536, ssaa = 2;
    if (argc == 10 && (!positive(argv[7], width) || !positive(argv[8], height) || !positive(argv[9], ssaa)))
        return fail("width, height and ssaa are whole numbers from 1 to 65536");
    std::vector<std::string> builds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(state + "/builds", ec))
        builds.push_back(entry.path().string());
    if (builds.empty()) return fail("no build in " + state + "/builds");
    std::string error;
    kx::kxVariant::kxVariantMapImpl properties;
    if (!tqsample::readBuildProperties(builds.front() + "/buildproperties.json", "", properties, error))
        return fail("Fail to read the build properties: " + error);
    properties["projectid"] = kx::kxVariant(project);
    properties["geometrypoolid"] = kx::kxVariant(pool);
    fs::create_directories(output + "/cache", ec);

    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(64, 64, false)) return fail("no headless GL context");
    tq::solvers::pinGLDrivers();
    int status = 0;
    {
        const Clock::time_point start = Clock::now();
        tqsample::KernelSession session;
        // The build's occluders and visiblers as it uploaded them.
        session.lowDefFile = builds.front() + "/staticfiles/ld_static.bin.br";
        session.visiblersFile = builds.front() + "/staticfiles/visiblers.bin.br";
        if (!session.open(url, properties, dbFolder, "", output + "/cache", error)) return fail(error);
        const Clock::time_point loaded = Clock::now();
        kx::kxCamera camera;
        zqtest::FrameContent(session.db, camera, float(width) / float(height));
        zq::zqScreenshotFrustumSplitter splitter;
        float aspect = 0.0f;
        splitter.createJobs(width, height, zq::zqScreenshotFrustumSplitter::SSAA(ssaa), camera, false,
                            kx::kxCamera::CFP_VERTICAL, aspect);
        kx::kxPointer<kx::kxImage> color, ids;
        if (!session.shoot(camera, width, height, ssaa, color, &ids) || !color || !ids)
            return fail("the screenshot failed");
        const Clock::time_point shot = Clock::now();
        std::set<uint32_t> seen;
        for (int y = 0; y < ids->GetHeight(); ++y) {
            const unsigned char* row = ids->GetRow(uint64_t(y));
            for (int x = 0; x < ids->GetWidth(); ++x)
                seen.insert(uint32_t(row[x * 3]) | uint32_t(row[x * 3 + 1]) << 8 |
                            uint32_t(row[x * 3 + 2]) << 16);
        }
        seen.erase(0);
        const std::string colorPath = output + "/kernel_color.png", idPath = output + "/kernel_ids.png",
                          coloursPath = output + "/kernel_ids_falsecolours.png";
        kx::kxImage colours(kx::kxImage::IT_RGB888, ids->GetWidth(), ids->GetHeight());
        if (!colours.AllocateData()) return fail("no memory for the false colours");
        std::memcpy(colours.GetData(), ids->GetData(), colours.GetByteSize());
        kxtest::PaintFalseColours(colours.GetData(), colours.GetQuantity(), 3);
        auto& images = kx::kxIoManager::msInstance->imageIOManager;
        if (!images.saveImage(*color, colorPath, nullptr, kx::SaveImageOptions()) ||
            !images.saveImage(*ids, idPath, nullptr, kx::SaveImageOptions()) ||
            !images.saveImage(colours, coloursPath, nullptr, kx::SaveImageOptions())) {
            status = fail("Fail to write the images into " + output);
        } else {
            std::printf("colour %d x %d, sha256 %s: %s\n", color->GetWidth(), color->GetHeight(),
                        pixelDigest(*color).c_str(), colorPath.c_str());
            std::printf("ids %d x %d, sha256 %s: %s (false colours: %s)\n", ids->GetWidth(), ids->GetHeight(),
                        pixelDigest(*ids).c_str(), idPath.c_str(), coloursPath.c_str());
            std::printf(
                "%d x %d at supersampling %d: %zu tiles in %.0f ms (build loaded in %.0f ms), %zu geometry "
                "ids "
                "seen\n",
                width, height, ssaa, splitter.getJobsCount(),
                std::chrono::duration<double, std::milli>(shot - loaded).count(),
                std::chrono::duration<double, std::milli>(loaded - start).count(), seen.size());
        }
    }
    return status;
}
