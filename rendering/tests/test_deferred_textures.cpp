// The G-buffer fill draws a material's diffuse map (the renderer's item callback binds it as
// "DiffuseMap"): Assimp's Collada duck (duckCM.tga) and a glTF box with its PNG beside it and embedded,
// read by the mesh drivers with their textures. The colour channel of the G-buffer holds the colours
// of the texture file, read here (the TGA's header and BGR rows, the PNG by libpng), and more than one.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "DeferredTestFixture.h"
#include "Framing.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"

namespace {

constexpr int kSize = 128;

// RGB rows of an image file: an uncompressed true-colour TGA or a PNG; empty when unreadable.
std::vector<unsigned char> rgbOf(const std::string& path) {
    std::vector<unsigned char> rgb;
    if (path.substr(path.size() - 4) == ".tga") {
        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        // A TGA header has 18 bytes: byte 2 is the image type, 2 for uncompressed true colour, and
        // byte 16 the bits per pixel. Anything else is returned as empty.
        if (file.size() < 18 || file[2] != 2 || (file[16] != 24 && file[16] != 32)) return rgb;
        // Width and height are little-endian pairs, and the shift binds tighter than the or: bytes
        // 0 and 2 give 0 | 2 << 8 = 512.
        const size_t channels = file[16] / 8,
                     pixels = size_t(file[12] | file[13] << 8) * (file[14] | file[15] << 8);
        // Byte 0 is the length of an identification field between header and pixels, so it is
        // added to the offset. The size test ends the loop at the last whole pixel of a truncated
        // file.
        for (size_t i = 0; i < pixels && 18 + file[0] + (i + 1) * channels <= file.size(); ++i) {
            const unsigned char* p = &file[18 + file[0] + i * channels];
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
        return rgb;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return rgb;
    // The format is chosen between the two libpng calls: it makes the library convert to 8-bit
    // RGB, whatever the file holds, and PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    return rgb;
}

// The 5-bit-per-channel bin of a colour.
int binOf(int r, int g, int b) { return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3); }

class DeferredTextureTest : public kxtest::DeferredEngineTest {
protected:
    // The drivers must be registered before a test asks for one by file extension; TearDown undoes
    // the two steps in reverse order.
    void SetUp() override {
        kxtest::DeferredEngineTest::SetUp();
        kx::initializeKxMeshDrivers();
    }
    void TearDown() override {
        kx::terminateKxMeshDrivers();
        kxtest::DeferredEngineTest::TearDown();
    }
};

// Compares sets of colours instead of pixels, so the result does not depend on the exact view: a
// rendered colour counts as right when its bin occurs in the texture or borders on one that does.
TEST_F(DeferredTextureTest, TheDiffuseMapsColoursReachTheGBuffer) {
    struct Case {
        const char* model;
        const char* texture;
    };
    const Case cases[] = {
        {"Collada/duck.dae", "Collada/duckCM.tga"},
        {"glTF2/BoxTextured-glTF/BoxTextured.gltf", "glTF2/BoxTextured-glTF/CesiumLogoFlat.png"},
        {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", "glTF2/BoxTextured-glTF/CesiumLogoFlat.png"},
    };
    const std::string models = KX_ASSIMP_MODELS;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The texture's colours, with the bins next to them (linear filtering mixes neighbours).
        const std::vector<unsigned char> texels = rgbOf(models + "/" + c.texture);
        ASSERT_FALSE(texels.empty());
        std::set<int> textureBins;
        // A step of 8 is one bin, so each texel adds up to 27 bins. Clamping keeps the ends in
        // range: a channel of 4 yields 0, 4 and 12, which are bins 0, 0 and 1.
        for (size_t i = 0; i + 2 < texels.size(); i += 3)
            for (int dr = -8; dr <= 8; dr += 8)
                for (int dg = -8; dg <= 8; dg += 8)
                    for (int db = -8; db <= 8; db += 8)
                        textureBins.insert(binOf(std::min(255, std::max(0, texels[i] + dr)),
                                                 std::min(255, std::max(0, texels[i + 1] + dg)),
                                                 std::min(255, std::max(0, texels[i + 2] + db))));

        kx::LoadMeshOptions options;
        options.generateMissingNormals = true;
        options.loadTextures = true;
        const std::string model = models + "/" + c.model;
        kx::kxCoreMeshDriver* driver =
            kx::kxMeshManager::chooseLoadDriver(model.substr(model.rfind('.') + 1), options);
        ASSERT_NE(driver, nullptr);
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        ASSERT_TRUE(driver->loadMeshes(objects, model, nullptr, options));
        ASSERT_EQ(objects.size(), 1u);
        kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
        scene->AttachChild(kx::DynamicCast<kx::kxNode>(objects[0].get()));
        // The world transforms have to be current before the vertices are taken to world space
        // below, otherwise the camera would be framed on outdated positions.
        scene->UpdateWorldData();
        std::vector<kx::kxRenderableSpatial*> items;
        kxtest::CollectGeometries(scene.get(), items);
        std::vector<Wm4::Vector3<float>> points;
        for (kx::kxRenderableSpatial* item : items) {
            const kx::kxGeometry* geometry = static_cast<kx::kxGeometry*>(item);
            ASSERT_NE(kxtest::DiffuseMapOf(item), nullptr) << "a diffuse map and texture coordinates";
            for (int i = 0; i < geometry->getVBuffer()->GetVertexQuantity(); ++i)
                points.push_back(geometry->World.ApplyForward(geometry->getVBuffer()->Position3(i), true));
        }
        kx::kxPointer<kx::kxCameraNode> camera(new kx::kxCameraNode(new kx::kxCamera()));
        ASSERT_TRUE(kxtest::FrameOnPoints(points, Wm4::Vector3<float>(1.0f, 0.8f, 1.6f),
                                          Wm4::Vector3<float>(0, 1, 0), 45.0f, 1.0f, *camera->getCamera()));
        kx::kxPipeline* pipeline = prepare(scene.get(), camera.get(), kSize);
        kxtest::GBufferFillPass* fill = new kxtest::GBufferFillPass();
        pipeline->addPass(fill);
        engine->updateEngine();
        const std::vector<unsigned char> normals =
            kxtest::ToBytes(kxtest::ReadTextureFloats(fill->getFBO()->getBoundTexture(0)));
        const std::vector<unsigned char> colours =
            kxtest::ToBytes(kxtest::ReadTextureFloats(fill->getFBO()->getBoundTexture(1)));
        ASSERT_EQ(colours.size(), size_t(kSize) * kSize * 4);
        size_t covered = 0, inTexture = 0;
        std::set<int> seen;
        for (size_t i = 0; i < colours.size(); i += 4) {
            // The normal attachment serves as the coverage mask: its alpha is zero where no
            // geometry was written.
            if (normals[i + 3] == 0) continue;  // nothing drawn
            ++covered;
            const int bin = binOf(colours[i], colours[i + 1], colours[i + 2]);
            inTexture += textureBins.count(bin);
            seen.insert(bin);
        }
        EXPECT_GT(covered, size_t(kSize) * kSize / 5) << "the model fills its frame";
        // Five percent may miss, since filtering between two very different texels can produce a
        // colour that is in neither neighbourhood. The check before it keeps this one from passing
        // on a handful of pixels: 128 * 128 / 5 is 3276.
        EXPECT_GE(inTexture, covered * 95 / 100) << "the texture's colours";
        // A surface showing just its material colour would fall into a single bin, so this catches
        // a map that is loaded but not sampled.
        EXPECT_GE(seen.size(), 8u) << "more than the material's one colour";
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // Detaches the scene before the smart pointers of this round release it; the next round
        // prepares its own.
        engine->setScene(nullptr);
    }
}

}  // namespace
