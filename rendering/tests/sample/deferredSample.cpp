// The deferred chain on a mesh file: the file read by the mesh drivers with its textures, drawn into
// a G-buffer (material colours times their diffuse maps), its lights listed by the light visibility
// pass and composed by the BRDF pass (ambient, environment map and three lights) on a headless
// context; the lit image is written as a PNG whose path is printed.
//
//     kxDeferredSample <mesh file> <output.png> [size]
#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../DeferredTestSupport.h"
#include "../Framing.h"
#include "kxImgDrivers.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxCubeTextureRequests.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/passes/deferred/kxLightVisibilityPass.h"

namespace {

// Returns the exit status 1, so main can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "kxDeferredSample: %s\n", message.c_str());
    return 1;
}

// True when the driver succeeds and yields exactly one object that is a kxNode; otherwise root
// stays as it was passed in. message is filled on success too, so it means something to the caller
// only after false.
bool loadMesh(const std::string& path, kx::kxPointer<kx::kxNode>& root, std::string& message) {
    kx::LoadMeshOptions options;
    options.generateMissingNormals = true;
    options.loadTextures = true;
    // "dir/Model.OBJ" gives "obj" after the lowering below. Without a dot, find_last_of returns
    // npos, npos + 1 wraps to 0 and the whole path is taken as the extension.
    std::string extension = path.substr(path.find_last_of('.') + 1);
    for (char& c : extension) c = char(tolower(c));
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver(extension, options);
    if (driver == nullptr) {
        message = "no mesh driver for ." + extension;
        return false;
    }
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    const bool ok = driver->loadMeshes(objects, path, nullptr, options);
    // The driver's first message wins; the general text stands in when it left none.
    message = driver->getMessages().empty() ? "Fail to load " + path : driver->getMessages().front();
    // Several objects, or one of another type, leave root null, and the return below turns that
    // into a failure.
    if (ok && objects.size() == 1) root = kx::DynamicCast<kx::kxNode>(objects[0].get());
    return ok && root;
}

// The world-space positions of every vertex of the geometries under root.
std::vector<Wm4::Vector3<float>> worldPositions(kx::kxSpatial* root) {
    std::vector<kx::kxRenderableSpatial*> items;
    kxtest::CollectGeometries(root, items);
    std::vector<Wm4::Vector3<float>> points;
    for (kx::kxRenderableSpatial* item : items) {
        // The cast is unchecked: it relies on CollectGeometries gathering kxGeometry items.
        const kx::kxGeometry* geometry = static_cast<kx::kxGeometry*>(item);
        const kx::kxVertexBuffer* vertices = geometry->getVBuffer();
        // A geometry without vertices adds no points; main reports an entirely empty result.
        if (vertices == nullptr) continue;
        // Uses the World transform as it stands, so UpdateWorldData must have run on the scene
        // before.
        for (int i = 0; i < vertices->GetVertexQuantity(); ++i)
            points.push_back(geometry->World.ApplyForward(vertices->Position3(i), true));
    }
    return points;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: kxDeferredSample <mesh file> <output.png> [size]");
    const std::string input = argv[1], output = argv[2];
    // Clamped to 16..2048: "5000" gives 2048, and text that is no number gives 0 from atoi and so
    // 16.
    const int size = argc > 3 ? std::max(16, std::min(2048, std::atoi(argv[3]))) : 512;

    // Mesa's software renderer, two rasteriser threads, no shader disk cache.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // The last argument 0 keeps a value the user has already set. The variables must be in place
    // before the context is initialised, when the GL driver starts up.
    setenv("LP_NUM_THREADS", "2", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(size, size, false)) return fail("no headless GL context");
    tq::solvers::pinGLDrivers();
    // Before loadMesh, which asks the mesh manager for a driver.
    kx::initializeKxMeshDrivers();
    kx::initializeKxImgDrivers();
    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::registerTextureGPURequestBuilders();
    kx::registerCubeTextureGPURequestBuilders();
    int status = 0;
    {
        // The inner block ends the life of model, scene and engine before the drivers are
        // terminated below.
        kx::kxPointer<kx::kxNode> model;
        std::string message;
        if (!loadMesh(input, model, message)) return fail(message);
        kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
        scene->AttachChild(model.get());
        // worldPositions reads world transforms, which are not up to date until this has run.
        scene->UpdateWorldData();
        const std::vector<Wm4::Vector3<float>> points = worldPositions(scene.get());
        if (points.empty()) return fail("no geometry in " + input);
        // Starting from a real point and not from zero keeps the origin out of the box when the
        // model lies away from it.
        Wm4::Vector3<float> low = points.front(), high = points.front();
        for (const Wm4::Vector3<float>& p : points) {
            for (int c = 0; c < 3; ++c) low[c] = std::min(low[c], p[c]), high[c] = std::max(high[c], p[c]);
        }
        const Wm4::Vector3<float> centre = (low + high) * 0.5f;
        // Half the box diagonal; a 2 x 2 x 2 model gives 1.73. The floor keeps the light distances
        // above zero for a model that is a single point.
        const float radius = std::max(1e-3f, (high - low).Length() * 0.5f);

        // Seen from the front right, above, fitted to the model; a ground-level key light, a warm and a
        // cold point light.
        kx::kxPointer<kx::kxCameraNode> cameraNode(new kx::kxCameraNode(new kx::kxCamera()));
        // The result can be ignored because empty points were refused above. The direction need
        // not have unit length, as FrameOnPoints normalises it, and aspect 1 matches the square
        // picture.
        kxtest::FrameOnPoints(points, Wm4::Vector3<float>(1.0f, 0.8f, 1.6f), Wm4::Vector3<float>(0, 1, 0),
                              45.0f, 1.0f, *cameraNode->getCamera());
        scene->ambientColor = Wm4::ColorRGB(0.15f, 0.15f, 0.15f);
        kx::kxLight* key = new kx::kxLight(kx::kxLight::LT_DIRECTIONAL);
        key->direction = Wm4::Vector3<float>(-0.4f, -1.0f, -0.6f);
        key->intensity = 0.8f;
        scene->AttachChild(new kx::kxLightNode(key));
        const float colours[2][3] = {{1.0f, 0.7f, 0.4f}, {0.4f, 0.6f, 1.0f}};
        // The warm light stands on the +x side, the cold one on the -x side. Each is sqrt(1 + 0.36
        // + 0.64) = 1.41 radii from the centre, just inside the attenuation end of 1.6 radii, so
        // both reach the middle of the model whatever its size.
        for (int i = 0; i < 2; ++i) {
            kx::kxLight* point = new kx::kxLight(kx::kxLight::LT_POINT);
            point->position =
                centre + Wm4::Vector3<float>(i == 0 ? radius : -radius, 0.6f * radius, 0.8f * radius);
            point->diffuse = Wm4::ColorRGB(colours[i][0], colours[i][1], colours[i][2]);
            point->farAttenuation = 1.0f;
            point->attenuationStart = 0.2f * radius;
            point->attenuationEnd = 1.6f * radius;
            point->intensity = 1.2f;
            scene->AttachChild(new kx::kxLightNode(point));
        }

        // Declared before the engine and so removed after it; the BRDF pass is given this folder.
        const kxtest::TempFolder environment("kx_deferred_sample");
        const std::string& folder = environment.path();
        if (!kxtest::WriteEnvironmentMap(folder)) return fail("no environment map");
        kx::kxOpenGLEngine engine(false);
        if (!engine.initializeEngine()) return fail("engine initialisation failed");
        engine.setAndParseShaderCatalog(std::string(KX_RENDERING_SHADER_CATALOG) + "catalog.json",
                                        KX_RENDERING_SHADER_CATALOG);
        // Adds the programs of the test passes to the shader manager that the engine's
        // initialisation has set up.
        kx::kxGLRenderer::GetShaderManager()->parseAndAnalyzeCatalogFile(std::string(KX_RENDERING_TEST_DATA) +
                                                                         "/shaders/deferred.json");
        engine.setScene(scene.get());
        engine.setCameraNode(cameraNode.get());
        kx::kxPipeline* pipeline = engine.newPipeline();
        // The BRDF pass takes its input from the fill pass, so fill is added first, the light
        // lists next and the composition last.
        kxtest::GBufferFillPass* fill = new kxtest::GBufferFillPass();
        kxtest::TestBRDFPass* brdf = new kxtest::TestBRDFPass(fill, folder);
        pipeline->addPass(fill);
        pipeline->addPass(new kx::kxLightVisibilityPass("lights"));
        pipeline->addPass(brdf);
        engine.resizeContext(Wm4::Vector2<int>(size, size));
        engine.setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(size, size));
        for (int frame = 0; frame < 2; ++frame) engine.updateEngine();
        const kx::TextureReference lit = brdf->getAccumLightingFBO()->getBoundTexture(0);
        if (!lit.isValid()) return fail("no lit image");
        // glGetTexImage writes the whole level, so the lit texture must be size x size, as
        // resizeContext asked. At 2048 this is 16,777,216 floats, or 64 MiB.
        std::vector<float> texels(size_t(size) * size_t(size) * 4);
        glBindTexture(GL_TEXTURE_2D, lit.getTextureId());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        kx::kxImage image(kx::kxImage::IT_RGBA8888, size, size);
        image.AllocateData();
        for (int row = 0; row < size; ++row) {
            // GL returns rows from the bottom up: at size 512, texture row 0 goes to image row
            // 511.
            unsigned char* out = image.GetRow(uint64_t(size - 1 - row));
            for (int i = 0; i < size * 4; ++i) {
                const float v = texels[size_t(row) * size_t(size) * 4 + size_t(i)];
                // Alpha is forced to opaque. Colours are clamped and rounded: 0.5 gives 128, 1.7
                // gives 255, and a NaN becomes 0 because std::max keeps its first argument then.
                out[i] = (i % 4 == 3)
                             ? 255
                             : static_cast<unsigned char>(std::min(1.0f, std::max(0.0f, v)) * 255.0f + 0.5f);
            }
        }
        if (!kx::kxIoManager::msInstance->imageIOManager.saveImage(image, output, nullptr,
                                                                   kx::SaveImageOptions())) {
            // Kept in status instead of returned, so the renderer and the drivers are still shut
            // down.
            status = fail("Fail to write " + output);
        } else {
            std::printf("%s\n", output.c_str());
        }
        // Done while the headless context and the engine are both alive.
        engine.getRenderer()->finalizeHardwareRenderer();
    }
    // In the reverse order of their initialisation.
    kx::terminateKxImgDrivers();
    kx::terminateKxMeshDrivers();
    return status;
}
