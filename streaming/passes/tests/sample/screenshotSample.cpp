// streamingScreenshotSample <directory state folder> <work folder> <output folder>
// The first picture of the first build the directory double stored, 520 x 520 at factor 2 in 2 x 2
// tiles through the streaming G-buffer passes on the headless context: the build's geometric
// database from <work folder>/jobcache (written by streamingLowDefSample), its source models from
// the geometry pool of the double, put into the geometry manager directly, the view fitted to the
// geometry boxes. Writes the identifier image (the id's bytes, red the low one; the middle sample of
// each 2 x 2 block), the same in false colours (first_image_ids_falsecolours.png) and the BRDF-lit
// image (block means) as PNGs into the output folder, prints their paths and a line of counts.
// Exits 1 on any failure, with its reason.
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../TiledScreenshot.h"
#include "gravik/kxJson2Variant.h"
#include "kxImgDrivers.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/glcontext/testsupport/FalseColours.h"
#include "rendering/kxCubeTextureRequests.h"
#include "rendering/kxGPURequests.h"

namespace {

namespace fs = std::filesystem;
// Side in pixels of each written picture. At factor 2 the render holds 1040 x 1040 samples, which
// have to be reduced to this size before savePng accepts them.
constexpr int kSize = 520;

// Returns 1 so that a caller can leave main with it directly, or store it in status when the
// engine still has to be shut down first.
int fail(const std::string& text) {
    std::fprintf(stderr, "streamingScreenshotSample: %s\n", text.c_str());
    return 1;
}

// Expects tightly packed RGBA bytes with the bottom row first. A buffer whose size differs from
// the image's byte size, such as one that was not reduced to width x height, gives false and
// nothing is written.
bool savePng(const std::string& path, const std::vector<unsigned char>& pixels, int width, int height) {
    kx::kxImage image(kx::kxImage::IT_RGBA8888, width, height);
    if (!image.AllocateData() || pixels.size() != image.GetByteSize()) return false;
    // Flips the picture, since GL rows run bottom-up while image rows start at the top: with
    // height 520, source row 0 goes to image row 519 and source row 519 to image row 0.
    for (int row = 0; row < height; ++row) {
        std::copy(pixels.begin() + long(row) * width * 4, pixels.begin() + long(row + 1) * width * 4,
                  image.GetRow(uint64_t(height - 1 - row)));
    }
    return kx::kxIoManager::msInstance->imageIOManager.saveImage(image, path, nullptr,
                                                                 kx::SaveImageOptions());
}

// The sample at the middle offset of each factor x factor block (identifiers are not averaged).
std::vector<unsigned char> middleSamples(const std::vector<unsigned char>& image, int width, int height,
                                         int factor) {
    // With factor 2 the offset is 1, so output pixel (3, 5) takes the sample at (7, 11). Averaging
    // would blend the bytes of two neighbouring ids into an id that belongs to neither. The
    // integer division drops a remainder of columns or rows that does not fill a block.
    const int w = width / factor, h = height / factor, offset = factor / 2;
    std::vector<unsigned char> out(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t from =
                (size_t(y * factor + offset) * size_t(width) + size_t(x * factor + offset)) * 4;
            std::copy(&image[from], &image[from] + 4, &out[(size_t(y) * size_t(w) + size_t(x)) * 4]);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(
            stderr,
            "usage: streamingScreenshotSample <directory state folder> <work folder> <output folder>\n");
        // Wrong usage has its own exit code, 2, apart from the 1 that fail returns.
        return 2;
    }
    const std::string state = argv[1], work = argv[2], output = argv[3];
    std::vector<std::string> builds;
    std::error_code ec;
    // With the error code argument a missing folder gives an empty range instead of an exception,
    // so the check on builds below reports it.
    for (const auto& entry : fs::directory_iterator(state + "/builds", ec))
        builds.push_back(entry.path().string());
    if (builds.empty()) return fail("no build in " + state + "/builds");
    std::string text, error;
    kx::kxVariant map;
    // The order matters: text is parsed only after a successful read, and isMap must hold before
    // toMap is dereferenced below.
    if (!kx::kxDirUtils::ReadFileUtf8(builds.front() + "/buildproperties.json", text, error) ||
        !kx::json::Json2Variant::LoadFromString(text, map, error) || !map.isMap())
        return fail("Fail to read the build properties: " + error);
    zq::zqBuildProperties properties;
    properties.initFromMap(*map.toMap());
    zq::zqGeometricDbCache db;
    if (!db.loadGeometricDbCache(work + "/jobcache")) return fail(db.getLastError());
    const std::string pool = state + "/geometrypool/" + properties.getGeometryPoolId() + "/sourcemodels";
    fs::create_directories(output, ec);

    // The last argument 0 keeps a value already set in the environment. It has to come before the
    // context is initialised, because Mesa reads the variable when it picks its driver.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(64, 64, false)) return fail("no headless GL context");
    tq::solvers::pinGLDrivers();
    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::registerTextureGPURequestBuilders();
    kx::registerCubeTextureGPURequestBuilders();
    kx::initializeKxImgDrivers();
    // Declared outside the engine's block, so the folder object, and the path that the reference
    // below points to, outlive the screenshot that is given them.
    const kxtest::TempFolder environment("zq_screenshot_sample");
    const std::string& folder = environment.path();
    if (!kxtest::WriteEnvironmentMap(folder)) return fail("no environment map");
    int status = 0;
    {
        // The block ends the engine's life while the GL context, declared outside it, still
        // exists, and before the image drivers are terminated.
        kx::kxOpenGLEngine engine(false);
        if (!engine.initializeEngine()) return fail("engine initialisation failed");
        // The catalog path is joined to the file name without a separator, so the macro has to end
        // in one.
        engine.setAndParseShaderCatalog(std::string(KX_RENDERING_SHADER_CATALOG) + "catalog.json",
                                        KX_RENDERING_SHADER_CATALOG);
        kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager();
        shaders->setShaderFolder(ZQ_STREAMING_SHADER_CATALOG);
        if (!shaders->parseAndAnalyzeCatalogFile(std::string(ZQ_STREAMING_SHADER_CATALOG) + "catalog.json"))
            return fail("the streaming shader catalog does not build");
        // The load time printed at the end counts from here, so it includes building the table and
        // the manager but not the engine or the shader catalogs.
        const auto start = std::chrono::steady_clock::now();
        zq::zqVisualStateTable table(engine);
        // Held by pointer so that it can be destroyed explicitly before the table it was built on
        // is cleared.
        std::unique_ptr<zq::zqGeometryManager> manager(new zq::zqGeometryManager(table, 0));
        zqtest::LoadedBuild loaded;
        if (!zqtest::LoadBuild(db, properties, pool, *engine.getRenderer(), table, *manager, loaded, error)) {
            // Sets status instead of returning, so that control still reaches the shutdown steps
            // at the end of the block.
            status = fail(error);
        } else {
            const auto rendering = std::chrono::steady_clock::now();
            zqtest::ScreenshotImages images;
            kx::kxCamera camera;
            // The aspect ratio 1.0 matches the square kSize x kSize picture.
            zqtest::FrameContent(db, camera, 1.0f);
            {
                // The inner block destroys the screenshot before the manager, table and renderer
                // it works with are shut down. The end time is taken after it, so the printed
                // render time also includes its setup and destruction.
                zqtest::TiledScreenshot screenshot(engine, *manager, table, folder,
                                                   KX_RENDERING_SHADER_CATALOG);
                if (!screenshot.render(camera, kSize, kSize, zq::zqScreenshotFrustumSplitter::SSAA_2X, images,
                                       error))
                    status = fail(error);
            }
            const auto end = std::chrono::steady_clock::now();
            const std::string ids = output + "/first_image_ids.png", lit = output + "/first_image_lit.png",
                              colours = output + "/first_image_ids_falsecolours.png";
            std::vector<unsigned char> idPixels = middleSamples(images.ids, images.width, images.height, 2);
            // The ids are saved from single samples, while the lit picture goes through Downscale,
            // as colours may be averaged. If the first save fails, the second is not tried.
            if (status == 0 && (!savePng(ids, idPixels, kSize, kSize) ||
                                !savePng(lit, zqtest::Downscale(images.lit, images.width, images.height, 2),
                                         kSize, kSize))) {
                status = fail("Fail to write the images into " + output);
            }
            // Recolours idPixels in place, so the true ids must already have been saved above. For
            // a full picture the pixel count is 1081600 / 4 = 270400.
            kxtest::PaintFalseColours(idPixels.data(), idPixels.size() / 4, 4);
            if (status == 0 && !savePng(colours, idPixels, kSize, kSize))
                status = fail("Fail to write the images into " + output);
            // Paths and counts reach standard output only when all three images were written;
            // failures go to standard error.
            if (status == 0) {
                std::printf("%s\n%s\n%s\n", ids.c_str(), colours.c_str(), lit.c_str());
                std::printf(
                    "%u source models, %u instances (%u triangles) loaded in %.0f ms; %zu tiles of %d x %d "
                    "supersampled pixels rendered in %.0f ms\n",
                    loaded.sourceModels, loaded.instances, loaded.triangles,
                    std::chrono::duration<double, std::milli>(rendering - start).count(), images.tiles,
                    images.width, images.height,
                    std::chrono::duration<double, std::milli>(end - rendering).count());
            }
        }
        // Runs after success and after a failed load or render alike. The manager goes first, then
        // the table's contents, then the renderer, all while the GL context is still alive.
        manager.reset();
        table.clearVisualStateTable();
        engine.getRenderer()->finalizeHardwareRenderer();
    }
    kx::terminateKxImgDrivers();
    return status;
}
