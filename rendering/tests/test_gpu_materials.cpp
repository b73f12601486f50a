// Material tables: the material texture read back from GL against the texel layout, the item index
// table's little-endian entries and its bounds, and the controller's scene marking.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/gpu/kxGPUMaterialManager.h"

namespace {

// The texels of a texture as floats (four per texel), or two bytes per texel for the index table.
std::vector<float> ReadFloats(const kx::kxGPUTextureBuffer& buffer) {
    // Rows come back one after another from row 0, so texel (x, y) starts at float (y * width + x)
    // * 4. A row of four-float texels is a multiple of 16 bytes, so no pack alignment can add
    // padding and none is set here. The size_t cast comes first so that the product is not formed
    // in 32 bits.
    std::vector<float> texels(size_t(buffer.getGPUTexWidth()) * buffer.getGPUTexHeight() * 4u);
    glBindTexture(GL_TEXTURE_2D, buffer.getGPUTexId());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

std::vector<unsigned char> ReadBytesRG(const kx::kxGPUTextureBuffer& buffer) {
    std::vector<unsigned char> texels(size_t(buffer.getGPUTexWidth()) * buffer.getGPUTexHeight() * 2u);
    // Two-byte texels can leave a row at a length that is no multiple of 4, which the default
    // alignment would pad past the end of the vector. The value 1 stays set after the return.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, buffer.getGPUTexId());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

TEST(GPUMaterials, MaterialTexelsFollowTheLayout) {
    KX_REQUIRE_GL();
    kx::kxGPUMaterialManager manager;
    EXPECT_EQ(manager.getCapacity(), 32768u);
    EXPECT_EQ(manager.getMaterialPerRow(), 128u);
    EXPECT_EQ(manager.getMaterialPixelCount(), 2u);
    // 128 materials per row at two texels each make 256 columns, and 32768 / 128 makes 256 rows.
    EXPECT_EQ(manager.getGPUTextureBuffer().getGPUTexWidth(), 256u);
    struct Case {
        uint32_t index;
        float emissive, diffuse[3], specular[3], level, shininess;
        float selfIllumination;  // the limited 0.33 x (r + g + b)
    };
    // The indices take the first slot, its neighbour, a slot in the second row and the last slot
    // (row 255, columns 254 and 255). The emissive values cover the limits of the sum: 3 x 1.0 x
    // 0.33 = 0.99, 3 x 0.3 x 0.33 = 0.297, and a negative sum that must come out as 0.
    const std::vector<Case> cases = {
        {0, 1.0f, {0.5f, 0.25f, 0.75f}, {1.0f, 0.5f, 0.25f}, 0.5f, 32.0f, 0.99f},
        {1, 0.3f, {1.0f, 0.0f, 0.125f}, {0.5f, 0.5f, 0.5f}, 1.0f, 4.0f, 0.297f},
        {129, -0.5f, {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 0.25f, 100.0f, 0.0f},
        {32767, 0.1f, {0.375f, 0.625f, 0.875f}, {0.0f, 0.0f, 1.0f}, 2.0f, 8.0f, 0.099f},
    };
    // The local pointer to each material is gone before update runs, so the texels checked below
    // come from what addMaterial kept and not from these locals.
    for (const Case& c : cases) {
        kx::kxPointer<kx::kxMaterialState> material(
            new kx::kxMaterialState(Wm4::ColorRGB(c.diffuse[0], c.diffuse[1], c.diffuse[2])));
        material->Emissive = Wm4::ColorRGB(c.emissive, c.emissive, c.emissive);
        material->Specular = Wm4::ColorRGB(c.specular[0], c.specular[1], c.specular[2]);
        material->SpecularLevel = c.level;
        material->Shininess = c.shininess;
        EXPECT_TRUE(manager.addMaterial(material.get(), c.index));
    }
    // addMaterial changes the CPU side and raises the flag; update uploads and lowers it. The
    // read-back has to come after update, or it would see the texture without these materials.
    EXPECT_TRUE(manager.hasChanged());
    manager.update(nullptr);
    EXPECT_FALSE(manager.hasChanged());
    const std::vector<float> texels = ReadFloats(manager.getGPUTextureBuffer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Row index / 128, columns 2 (index mod 128) and the next one.
        const size_t first = (size_t(c.index / 128u) * 256u + 2u * (c.index % 128u)) * 4u;
        // Material 129 sits in row 1 at column 2, so it starts at float (256 + 2) * 4 = 1032. From
        // there floats 0 to 2 are diffuse, 3 is self-illumination, 4 to 6 are specular times
        // level, and 7 is shininess.
        const float* t = &texels[first];
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(t[k], c.diffuse[k]);
            // Exact comparison holds because the table's colours, levels and their products, such
            // as 0.25 x 0.5 = 0.125, are short binary fractions that a half float stores without
            // rounding.
            EXPECT_EQ(t[4 + k], c.specular[k] * c.level);
        }
        // Half floats between 0.5 and 1 are 2^-11, about 0.00049, apart, so 0.99 is stored within
        // the tolerance whichever way it is rounded.
        EXPECT_NEAR(t[3], c.selfIllumination, 5e-4f);  // a half float
        EXPECT_EQ(t[7], c.shininess);
    }
    EXPECT_FLOAT_EQ(kx::kxGPUMaterialManager::SelfIllumination(0.3f, 0.3f, 0.3f), 0.297f);
    EXPECT_EQ(kx::kxGPUMaterialManager::SelfIllumination(1, 1, 1), 0.99f);
    // A NaN sum must still give a finite value, the upper end 0.99, while the sum -0.5 on the next
    // line lands on the lower end 0.
    EXPECT_EQ(kx::kxGPUMaterialManager::SelfIllumination(NAN, 0, 0), 0.99f);
    EXPECT_EQ(kx::kxGPUMaterialManager::SelfIllumination(-1, 0.5f, 0), 0.0f);
}

// Slots no material was applied to read as the default material, on the CPU and in the texture.
TEST(GPUMaterials, UnsetSlotsHoldTheDefaultMaterial) {
    KX_REQUIRE_GL();
    kx::kxGPUMaterialManager manager;
    kx::kxPointer<kx::kxMaterialState> red(new kx::kxMaterialState(Wm4::ColorRGB(1.0f, 0.0f, 0.0f)));
    // One applied material is enough to see whether writing slot 1 disturbs slots 0 and 2 on
    // either side of it.
    ASSERT_TRUE(manager.addMaterial(red.get(), 1));
    manager.update(nullptr);
    const kx::kxMaterialState standard;
    const std::vector<float> texels = ReadFloats(manager.getGPUTextureBuffer());
    // The CPU array has eight floats per material with no gap between rows: a row is 256 x 4 =
    // 1024 floats, which is 128 x 8. So index * 8 below and the row and column formula for the
    // texture give the same offset.
    const float* cpu = static_cast<const float*>(manager.getGPUTextureBuffer().getData());
    // 127 and 128 lie on both sides of the first row's end, and 32767 is the last slot, so an
    // error in the row step or a fill that stops early would show.
    for (uint32_t index : {0u, 2u, 64u, 127u, 128u, 20000u, 32767u}) {
        SCOPED_TRACE(index);
        const size_t first = (size_t(index / 128u) * 256u + 2u * (index % 128u)) * 4u;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(texels[first + size_t(k)], standard.Diffuse[k], 1e-3f) << k;  // a half float
            // The CPU array keeps full floats, so the default colour is compared exactly here,
            // unlike the texture's copy of it.
            EXPECT_EQ(cpu[size_t(index) * 8u + size_t(k)], standard.Diffuse[k]) << k;
            EXPECT_EQ(texels[first + 4u + size_t(k)], 0.0f) << k;
        }
        EXPECT_EQ(texels[first + 3], 0.0f);
        EXPECT_EQ(texels[first + 7], standard.Shininess);
    }
    // The applied one, texel 2 of row 0.
    EXPECT_EQ(texels[8], 1.0f);
    EXPECT_EQ(texels[9], 0.0f);
}

TEST(GPUMaterials, IndicesAtOrPastTheCapacityAreRefusedByBothEntries) {
    KX_REQUIRE_GL();
    kx::kxGPUMaterialManager manager;
    // Uploading first lowers the change flag, so the hasChanged check at the end can be raised by
    // nothing but the refused calls.
    manager.update(nullptr);
    const kx::kxGPUTextureBuffer& buffer = manager.getGPUTextureBuffer();
    // The bytes are copied because the buffer's pointer would show a wrong write on both sides of
    // the final memcmp.
    const std::vector<unsigned char> before(
        static_cast<const unsigned char*>(buffer.getData()),
        static_cast<const unsigned char*>(buffer.getData()) + buffer.getDataSizeByte());
    kx::kxPointer<kx::kxMaterialState> material(new kx::kxMaterialState());
    kxtest::LogCapture logs;
    size_t logged = 0;
    // 32768 is the first index past the table. 0xFFFFFFFF times the eight floats of a slot wraps
    // in 32 bits, so it must be refused before an offset is computed from it.
    for (uint32_t index : {32768u, 32769u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(manager.addMaterial(material.get(), index));
        EXPECT_EQ(logs.lines().size(), logged);  // the checked entry refuses silently
        EXPECT_FALSE(manager.applyMaterial(index, material.get()));
        EXPECT_EQ(logs.lines().size(), ++logged);
    }
    EXPECT_FALSE(manager.addMaterial(nullptr, 0u));
    EXPECT_FALSE(manager.applyMaterial(0u, nullptr));
    // Three lines come from the loop, and the two null materials together add one more.
    ASSERT_EQ(logs.lines().size(), 4u);
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // that the line begins with this text.
    EXPECT_EQ(logs.lines()[0].rfind("CRITICAL:Fail to apply material 32768", 0), 0u) << logs.lines()[0];
    EXPECT_FALSE(manager.hasChanged());
    EXPECT_EQ(std::memcmp(before.data(), buffer.getData(), before.size()), 0);
}

TEST(GPUMaterials, ItemIndicesAreLittleEndianPairsWithinTheTable) {
    KX_REQUIRE_GL();
    kx::kxGPUMaterialManager manager;
    kx::kxMaterialStateTable table(true, "parts", &manager);
    EXPECT_EQ(table.getMaterialManager(), &manager);
    EXPECT_EQ(table.getName(), "parts");
    uint16_t index = 1;
    EXPECT_FALSE(table.getMaterialIndex(0, index));  // not initialised
    // Setting indices before initialize has no storage to write to and must leave the table
    // unchanged, without a flag that would ask for an upload.
    table.setMaterialIndexForAll(3);
    EXPECT_FALSE(table.hasChanged());

    kxtest::LogCapture logs;
    // The log instance is shared by the whole program, so debug output is on just around the one
    // call whose line is wanted and off again before the next test.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    table.initialize(99);
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    ASSERT_EQ(logs.lines().size(), 1u);
    // The argument 99 is the highest item, so there are 100 items. At 16 per row they take 7 rows,
    // and 16 x 7 x 2 bytes is 224.
    EXPECT_EQ(logs.lines()[0], "DEBUG:kxMaterialStateTable use 224B of memory");
    EXPECT_EQ(table.getWidth(), 16u);
    EXPECT_EQ(table.getHeight(), 7u);
    EXPECT_EQ(table.getMaxMaterialId(), 99u);
    EXPECT_TRUE(table.hasChanged());
    struct Case {
        int item;
        bool inside;
    };
    // Item 100 has room in the texture, which holds 112 entries, but it is refused all the same:
    // the bound is the highest item and not the texture size.
    for (const Case& c : std::vector<Case>{{0, true}, {99, true}, {100, false}, {-1, false}}) {
        // 77 is a value no entry holds, so it shows that a refused read leaves the caller's
        // variable alone, while an accepted one gives the initial 0.
        index = 77;
        EXPECT_EQ(table.getMaterialIndex(c.item, index), c.inside) << c.item;
        EXPECT_EQ(index, c.inside ? 0 : 77) << c.item;
    }
    table.setMaterialIndexForAll(7);
    // The ids out of range are skipped one by one and do not stop the others in the list. Item 99
    // follows 5 here, and item 4 keeps the 7 from the fill before.
    table.setMaterialIndex({5, 99, 100, -1, 200}, 0x1234);
    table.setMaterialIndex(42, 0xBEEF);
    ASSERT_TRUE(table.getMaterialIndex(5, index));
    EXPECT_EQ(index, 0x1234);
    ASSERT_TRUE(table.getMaterialIndex(4, index));
    EXPECT_EQ(index, 7);
    const unsigned char* bytes = static_cast<const unsigned char*>(table.getGPUBuffer().getData());
    // Item 5 starts at byte 2 x 5 = 10, low byte first. Item 42 below starts at byte 84 in the
    // same way.
    EXPECT_EQ(bytes[10], 0x34);
    EXPECT_EQ(bytes[11], 0x12);
    EXPECT_EQ(bytes[84], 0xEF);
    EXPECT_EQ(bytes[85], 0xBE);
    // Past item 99 the padding stays 0.
    EXPECT_EQ(bytes[200], 0);
    table.updateController(nullptr);
    EXPECT_FALSE(table.hasChanged());
    const std::vector<unsigned char> uploaded = ReadBytesRG(table.getGPUBuffer());
    EXPECT_EQ(std::memcmp(uploaded.data(), bytes, uploaded.size()), 0);
    // A shader reads red x 255 + green x 256 x 255 from the normalised channels.
    const float red = uploaded[84] / 255.0f, green = uploaded[85] / 255.0f;
    // 0xEF is 239 and 0xBE is 190, so the sum is 239 + 190 x 256 = 48879, which is 0xBEEF. lround
    // takes away the small error of the divisions by 255.
    EXPECT_EQ(std::lround(red * 255.0f + green * 256.0f * 255.0f), 0xBEEF);

    // An empty list writes no entry but still raises the change flag.
    table.setMaterialIndex(std::vector<int>{}, 1);
    EXPECT_TRUE(table.hasChanged());
    // Initialising again replaces the old size. A highest item of 0 means one item, which still
    // takes a full row of 16.
    table.initialize(0);
    EXPECT_EQ(table.getWidth(), 16u);
    EXPECT_EQ(table.getHeight(), 1u);
    EXPECT_TRUE(table.getMaterialIndex(0, index));
    EXPECT_FALSE(table.getMaterialIndex(1, index));
}

TEST(GPUMaterials, UpdateControllerFlagsTheSceneUpItsParents) {
    KX_REQUIRE_GL();
    kx::kxPointer<kx::kxNode> world(new kx::kxNode());
    kx::kxNode* parent = new kx::kxNode();
    kx::kxScene* scene = new kx::kxScene();
    kx::kxNode* child = new kx::kxNode();
    // The chain is world, parent, scene, child. The smart pointer holds the root alone, and the
    // rest hang below it, so world must outlive both tables.
    world->AttachChild(parent);
    parent->AttachChild(scene);
    scene->AttachChild(child);
    kx::kxEngineInterface engine;
    engine.setScene(scene);
    kx::kxGenericRenderingContext context(engine);
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "GPU table" : "CPU-only table");
        kx::kxMaterialStateTable table(gpu, "items", nullptr);
        // With no manager passed in, a GPU table still ends up with one, and a CPU-only table has
        // none.
        EXPECT_EQ(table.getMaterialManager() != nullptr, gpu);
        table.initialize(9);
        // initialize leaves the table changed. Cleaning the nodes after it means that the marks
        // found below were set by updateController.
        world->Clean_Flags();
        table.updateController(&context);
        for (const kx::kxSpatial* node :
             {static_cast<const kx::kxSpatial*>(scene), static_cast<const kx::kxSpatial*>(parent),
              static_cast<const kx::kxSpatial*>(world.get())}) {
            EXPECT_EQ(node->getDirtyWord(0) & 1u, 1u);
            EXPECT_EQ(node->getDirtyWord(1) & 1u, 1u);
        }
        EXPECT_EQ(scene->getUpdateFlags() & 1u, 1u);
        // setDirtyDown(false) marked the subtree; nothing else changes below the scene.
        EXPECT_NE(child->getDirtyWord(0) & uint32_t(kx::kxSpatial::DIRTY_TRANSFORM), 0u);
        // Without a change, the next frame marks nothing.
        world->Clean_Flags();
        // The first call used up the change, so neither this call nor beforeDraw may mark the
        // scene again; otherwise an unchanged table would dirty the graph on each frame.
        table.updateController(&context);
        table.beforeDraw(&context);
        EXPECT_EQ(scene->getUpdateFlags(), 0u);
        EXPECT_EQ(world->getDirtyWord(1), 0u);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

}  // namespace
