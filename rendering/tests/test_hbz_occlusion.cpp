// Hierarchical-Z occlusion on the headless context: a wall at z = 0 in a depth texture, boxes behind
// it, in front of it, beside it and cut away by a plane. The expected answers come from the scene's
// own geometry; the result bytes are checked against the result texture read back directly with
// glGetTexImage, and the first pyramid level against the depth texture's own texels.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OcclusionScene.h"
#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxLightNode.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/passes/occlusion/kxCutPlaneCollector.h"
#include "rendering/passes/occlusion/kxHBZOcclusion.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "rendering/shaders/kxShader.h"

namespace {

// The fixture adds to the occlusion scene a kx scene for the cut planes and the wall's depth
// texture. Its two helpers give the two ways to look at a result: through getResult, as a caller
// sees it, and straight from the texture.
class HBZOcclusionTest : public kxtest::OcclusionScene {
protected:
    void SetUp() override {
        OcclusionScene::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the code below would go on with a context that may not exist.
        if (HasFatalFailure()) return;
        scene = new kx::kxScene();
        // The context gets the plain pointer, and the member keeps the scene alive for the whole
        // test.
        context->scene = scene.get();
        wallDepth("hbzWall");
        // The texture is asked for by the name just given to wallDepth, and the description has to
        // agree with the one it was made with.
        depth = textures()->tryRequestNamedTexture("hbzWall", wallDescription());
        ASSERT_TRUE(depth.isValid());
    }
    static kx::TextureDescriptor wallDescription() {
        kx::TextureDescriptor d;
        depthDescriptor().copyToTextureDescriptor(d);
        d.width = d.height = kSize;
        d.target = kx::TT_Texture2D;
        return d;
    }
    // One test frame of the given entries; the bytes of the previous frame first.
    std::vector<uint8_t> frame(kx::kxHBZOcclusion& hbz,
                               const std::vector<kx::kxHBZOcclusion::DataToTest>& entries,
                               bool* delivered = nullptr) {
        // The read comes before the new test, so a call returns results of an earlier call and not
        // of its own entries. A test that wants the answer to a set of entries must call frame
        // once more.
        const uint8_t* bytes = nullptr;
        uint32_t count = 0, perItem = 0;
        hbz.getResult(bytes, count, perItem, nullptr, nullptr);
        std::vector<uint8_t> out;
        // The bytes belong to hbz, so they are copied out before the next test can replace them.
        if (bytes != nullptr) out.assign(bytes, bytes + size_t(count) * perItem);
        // An empty vector could also mean zero items, so whether a pointer was handed out is
        // reported separately.
        if (delivered != nullptr) *delivered = bytes != nullptr;
        hbz.beginTests(context.get());
        hbz.testVisibility(entries, depth, context.get());
        hbz.endTest(context.get());
        return out;
    }
    // The result texture read directly: red and green of every texel.
    std::vector<uint8_t> resultTexture(const kx::kxHBZOcclusion& hbz) {
        // These fields describe the result texture for the lookup by name. The height is taken
        // from hbz because it grows with the number of items.
        kx::TextureDescriptor d;
        d.mode = kx::TM_Static;
        d.width = 256;
        d.height = int(hbz.getResultHeight());
        d.internalFormat = kx::TextureInternalFormat(GL_RG8);
        d.externalFormat = kx::TextureExternalFormat(GL_RG);
        d.type = kx::TextureType(GL_UNSIGNED_BYTE);
        d.magFilter = kx::TextureMagFilter(GL_NEAREST);
        d.minFilter = kx::TextureMinFilter(GL_NEAREST);
        d.contextSized = true;
        const kx::TextureReference texture = textures()->tryRequestNamedTexture("HBZ_CULLING", d);
        // An ASSERT cannot be used in a function that returns a value, so a missing texture is
        // reported here and zeros are returned below.
        EXPECT_TRUE(texture.isValid());
        std::vector<uint8_t> texels(size_t(d.width) * size_t(d.height) * 2);
        if (!texture.isValid()) return texels;
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // The alignment goes back to GL's default, so that later reads do not inherit the 1.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return texels;
    }

    kx::kxPointer<kx::kxScene> scene;
    kx::TextureReference depth;
};

TEST_F(HBZOcclusionTest, ConstructionAndRegistration) {
    kx::kxHBZOcclusion hbz;
    EXPECT_EQ(hbz.getResultsWidth(), 256u);
    EXPECT_EQ(hbz.getResultHeight(), 1u);
    EXPECT_EQ(hbz.getMaxItems(), 0u);
    // The start values are deliberately wrong, a non-null pointer and 7s, so that the checks prove
    // getResult wrote its empty answer and did not leave the arguments alone. The pointer is
    // compared but not dereferenced.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(1);
    uint32_t count = 7, perItem = 7;
    kx::kxCamera probe;
    uint32_t viewport[2] = {9, 9};
    hbz.getResult(bytes, count, perItem, &probe, viewport);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(perItem, 0u);
    // An empty frame: nothing registered, nothing grows, nothing is delivered.
    frame(hbz, {});
    hbz.getResult(bytes, count, perItem, &probe, viewport);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(hbz.getResultBufferSize(), 0u);
    // The camera and viewport of the tested frame come back even without bytes.
    EXPECT_TRUE(probe.isCameraFrameStrictlyEqual(camera));
    EXPECT_EQ(viewport[0], uint32_t(kSize));
}

// Visible in front of and beside the wall, hidden behind it, cut by x >= -1, outside the frustum,
// never set; two entries over the same set add their values.
TEST_F(HBZOcclusionTest, SecondFrameSaysVisibleHiddenAndCut) {
    kx::kxCutPlane* plane = new kx::kxCutPlane();
    // The equation keeps points with 1 * x + 1 >= 0, which is x >= -1, so the box at x = -2.2 lies
    // on the rejected side.
    plane->setPlaneEquation(1.0f, 0.0f, 0.0f, 1.0f);
    scene->cutPlanes.emplace_back(plane);
    scene->changeFlags = 0x4000u;
    std::vector<kx::kxHBZ_AABB> boxes = {box(0, 0, 2, 0.3f),     box(0, 0, -2, 0.3f), box(2.2f, 0, -2, 0.3f),
                                         box(-2.2f, 0, 2, 0.3f), box(0, 0, 10, 0.3f), kx::kxHBZ_AABB()};
    kx::kxTestData data;
    // The test data holds pointers into the vector, so boxes must not grow or move while the data
    // is in use. The order of the pointers is the order of the items in the result.
    for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    kx::kxHBZTestData view(data, 256);
    kx::kxHBZOcclusion hbz;
    hbz.registerHBZTestData(&view);

    bool delivered = true;
    // The entries change from frame to frame, two of 100 and 40 and then one of 200 and 100, so
    // the values read later tell which frame they belong to.
    frame(hbz, {{100, 40, &view}, {100, 40, &view}}, &delivered);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(hbz.getCutPlanes().size(), 1u);
    frame(hbz, {{200, 100, &view}}, &delivered);
    EXPECT_FALSE(delivered) << "the frame after registration is dropped";
    // The second frame, read at the third: one entry of 200 and 100.
    const std::vector<uint8_t> second = frame(hbz, {{100, 40, &view}, {100, 40, &view}}, &delivered);
    ASSERT_TRUE(delivered);
    ASSERT_EQ(second.size(), boxes.size() * 2);
    // The first value of a pair is the entry's visible value and the second its cut value, each 0
    // if it does not apply. Item 3 is the one beyond the plane: it gets 0 and 100, although
    // nothing stands in front of it.
    const uint8_t expected[6][2] = {{200, 0}, {0, 0}, {200, 0}, {0, 100}, {0, 0}, {0, 0}};
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(int(second[2 * i]), expected[i][0]) << "item " << i;
        EXPECT_EQ(int(second[2 * i + 1]), expected[i][1]) << "item " << i;
    }
    // The third frame's texture, read directly, agrees with the bytes the fourth frame reads: two
    // entries of 100 and 40 add up.
    const std::vector<uint8_t> texels = resultTexture(hbz);
    const std::vector<uint8_t> third = frame(hbz, {{200, 100, &view}}, &delivered);
    ASSERT_TRUE(delivered);
    ASSERT_EQ(third.size(), boxes.size() * 2);
    // The six items lie at the start of row 0, so their 12 bytes are the first of the texture as
    // well.
    EXPECT_TRUE(std::equal(third.begin(), third.end(), texels.begin()));
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(int(third[2 * i]), expected[i][0]) << "item " << i;
        // Visible items show 100 + 100 = 200, the same as with the single entry. The cut item
        // shows 40 + 40 = 80, which is 100 * 4 / 5.
        EXPECT_EQ(int(third[2 * i + 1]), expected[i][1] * 4 / 5) << "item " << i;
    }
    EXPECT_EQ(std::string(hbz.getLastBoxShader()->getShaderName()), "OcclusionCullingCutPlanes");

    // A frame that made no copy (its test skipped) hands out the last copy read, not nothing: the
    // fourth frame's results were read by nobody, the fifth call comes without a test in between.
    const uint8_t* bytes = nullptr;
    uint32_t count = 0, perItem = 0;
    hbz.getResult(bytes, count, perItem, nullptr, nullptr);
    ASSERT_NE(bytes, nullptr);
    // The bytes are copied because the next call may hand out the same storage, and comparing that
    // with itself would prove nothing.
    const std::vector<uint8_t> fourth(bytes, bytes + size_t(count) * perItem);
    hbz.getResult(bytes, count, perItem, nullptr, nullptr);
    ASSERT_NE(bytes, nullptr) << "no copy since the last read";
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size_t(count) * perItem), fourth);
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(int(fourth[2 * i]), expected[i][0]) << "item " << i;
}

// A read whose mapping fails (the pixel buffer is already mapped, here by the test itself) hands out
// the last copy read, not nothing and not the unread frame; the next frame's copy is read again.
TEST_F(HBZOcclusionTest, AFailedReadHandsOutTheLastCopyRead) {
    std::vector<kx::kxHBZ_AABB> boxes = {box(0, 0, 2, 0.3f), box(0, 0, -2, 0.3f)};
    kx::kxTestData data;
    for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    kx::kxHBZTestData view(data, 256);
    kx::kxHBZOcclusion hbz;
    hbz.registerHBZTestData(&view);
    frame(hbz, {{100, 40, &view}});
    frame(hbz, {{100, 40, &view}});
    bool delivered = false;
    // This call reads the second frame, with 100, and tests a frame with 200 that nobody has read
    // yet. The two values later tell the old copy from the unread one.
    const std::vector<uint8_t> read = frame(hbz, {{200, 40, &view}}, &delivered);
    ASSERT_TRUE(delivered);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(int(read[0]), 100);

    // The result's pixel buffer: the buffers of its size (two bytes per item, 256 items a row).
    const GLint size = GLint(256 * hbz.getResultHeight() * 2);
    std::vector<GLuint> mapped;
    // The buffer's name is not available from hbz, so low names are tried and matched by size.
    // With two items the result has one row, so the size looked for is 512 bytes.
    for (GLuint name = 1; name < 4096; ++name) {
        if (!glIsBuffer(name)) continue;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, name);
        GLint bytes = 0;
        glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &bytes);
        // Each buffer that matches is mapped and left mapped. GL refuses to map it a second time,
        // which is the failure getResult has to meet.
        if (bytes == size && glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY) != nullptr)
            mapped.push_back(name);
    }
    // A pack buffer left bound would turn later read-backs into writes to that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Without a mapped buffer the read would succeed, and the test would no longer reach the
    // failure path.
    ASSERT_FALSE(mapped.empty());
    const uint8_t* bytes = nullptr;
    uint32_t count = 0, perItem = 0;
    hbz.getResult(bytes, count, perItem, nullptr, nullptr);
    for (GLuint name : mapped) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, name);
        GLint still = GL_FALSE;
        glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_MAPPED, &still);
        // getResult may have unmapped the buffer already, and unmapping it again would be a GL
        // error, so the state is asked first.
        if (still == GL_TRUE) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // The refused mapping leaves a GL error behind. It is taken out here, or a later glGetError
    // check would report it.
    while (glGetError() != GL_NO_ERROR) {
    }
    ASSERT_NE(bytes, nullptr) << "a failed read hands out the last copy";
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size_t(count) * perItem), read) << "not the unread 200";

    // The next frame makes and reads its copy again.
    hbz.beginTests(context.get());
    // The test calls are written out because frame would begin with another getResult. This way
    // the next read is the one inside frame below, and it must give 50, neither the old 100 nor
    // the unread 200.
    hbz.testVisibility({{50, 40, &view}}, depth, context.get());
    hbz.endTest(context.get());
    const std::vector<uint8_t> next = frame(hbz, {{50, 40, &view}}, &delivered);
    ASSERT_TRUE(delivered);
    ASSERT_EQ(next.size(), 4u);
    EXPECT_EQ(int(next[0]), 50);
    EXPECT_EQ(int(next[2]), 0);
}

TEST_F(HBZOcclusionTest, TwoEntriesAddTheirValues) {
    std::vector<kx::kxHBZ_AABB> boxes = {box(0, 0, 2, 0.3f), box(0, 0, -2, 0.3f)};
    kx::kxTestData data;
    for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    kx::kxHBZTestData view(data, 256);
    kx::kxHBZOcclusion hbz;
    hbz.registerHBZTestData(&view);
    // The same set is registered twice on purpose. The result still has two items, four bytes, so
    // the second registration adds none.
    hbz.registerHBZTestData(&view);
    frame(hbz, {{100, 40, &view}});
    // The first frame is dropped after registration, so this is the one whose sum is read: 100 +
    // 200 = 300, held at the byte's 255.
    frame(hbz, {{100, 40, &view}, {200, 40, &view}});
    // The capture starts here so that it sees the last frame alone. Its entry without test data is
    // skipped with one line, and reading the frame before still works.
    kxtest::LogCapture log;
    const std::vector<uint8_t> bytes = frame(hbz, {{0, 0, nullptr}});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("1 test entry without test data skipped"), std::string::npos)
        << log.lines()[0];
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(int(bytes[0]), 255) << "100 + 200 saturates";
    EXPECT_EQ(int(bytes[1]), 0);
    EXPECT_EQ(int(bytes[2]), 0);
}

TEST_F(HBZOcclusionTest, ThreeHundredItemsTakeTwoRows) {
    std::vector<kx::kxHBZ_AABB> boxes(300);  // never set: hidden
    boxes[299] = box(0, 0, 2, 0.3f);
    kx::kxTestData data;
    for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    kx::kxHBZTestData view(data, 256);
    kx::kxHBZOcclusion hbz;
    hbz.registerHBZTestData(&view);
    frame(hbz, {{255, 0, &view}});
    // 300 items need a second row of 256. The read-back buffer has two bytes per item, 600, while
    // the whole texture has 2 x 256 x 2 = 1024.
    EXPECT_EQ(hbz.getResultHeight(), 2u);
    EXPECT_EQ(hbz.getResultBufferSize(), 600u);
    // The texture can be read after a single frame: the first frame is drawn like the others, and
    // only its delivery through getResult is dropped.
    const std::vector<uint8_t> texels = resultTexture(hbz);
    ASSERT_EQ(texels.size(), 256u * 2u * 2u);
    EXPECT_EQ(int(texels[(1 * 256 + 43) * 2]), 255) << "item 299 is texel (43, 1)";
    // The loop covers texels 300 to 511 as well, which belong to no item and must stay 0.
    for (size_t t = 0; t < texels.size() / 2; ++t) {
        if (t != 299) {
            ASSERT_EQ(int(texels[2 * t]), 0) << "texel " << t;
        }
    }
    // Dropping to 10 items keeps the height and the count.
    data.editStaticBoxes(true).resize(10);
    const std::vector<uint8_t> dropped = frame(hbz, {{255, 0, &view}});
    EXPECT_TRUE(dropped.empty()) << "the 300-item frame is dropped: registration";
    frame(hbz, {{255, 0, &view}});  // 10 items: buffer recreated, dropped
    // This reads a frame tested with 10 items, yet 600 bytes come back: the item count keeps its
    // highest value, so the result does not shrink with the set.
    const std::vector<uint8_t> bytes = frame(hbz, {{255, 0, &view}});
    EXPECT_EQ(hbz.getMaxItems(), 300u);
    EXPECT_EQ(hbz.getResultHeight(), 2u);
    EXPECT_EQ(bytes.size(), 600u);
}

TEST_F(HBZOcclusionTest, LightIsItemAfterTheStaticBoxes) {
    std::vector<kx::kxHBZ_AABB> boxes = {box(0, 0, -2, 0.3f), box(0.3f, 0, -2, 0.3f)};
    kx::kxPointer<kx::kxLight> light(new kx::kxLight());
    light->position = Wm4::Vector3<float>(0, 0, 2);
    // The light's reach is the same 0.3 as the size given to the boxes, so it lies as clearly in
    // front of the wall or behind it as they do.
    light->attenuationEnd = 0.3f;
    kx::kxPointer<kx::kxLightNode> node(new kx::kxLightNode(light.get()));
    kx::kxPointer<kx::kxLight> hidden(new kx::kxLight());
    hidden->position = Wm4::Vector3<float>(0, 0, -2);
    hidden->attenuationEnd = 0.3f;
    kx::kxPointer<kx::kxLightNode> hiddenNode(new kx::kxLightNode(hidden.get()));
    kx::kxTestData data;
    for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    // The lists take plain pointers, so the smart pointers above must outlive the data. Lights are
    // numbered on from the two boxes as items 2 and 3, which puts their visible values at bytes 4
    // and 6.
    data.editAllLightNodes(true) = {node.get(), hiddenNode.get()};
    kx::kxHBZTestData view(data, 256);
    kx::kxHBZOcclusion hbz;
    hbz.registerHBZTestData(&view);
    // Three calls are the least that give a result: the first frame is dropped, the second is
    // tested, and the third call reads it.
    frame(hbz, {{255, 0, &view}});
    frame(hbz, {{255, 0, &view}});
    const std::vector<uint8_t> bytes = frame(hbz, {{255, 0, &view}});
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(int(bytes[0]), 0);
    EXPECT_EQ(int(bytes[2]), 0);
    EXPECT_EQ(int(bytes[4]), 255) << "the light in front of the wall is item 2";
    EXPECT_EQ(int(bytes[6]), 0) << "the light behind the wall";
}

// Two planes: x >= -1 and y >= -1. The box at x = -2.2 is rejected by the first only.
TEST_F(HBZOcclusionTest, CutPlaneVariantsByGroupId) {
    struct Case {
        uint32_t firstGroup, secondGroup;
        bool enabled;
        const char* program;
        int cut;
    };
    // Planes with group 0 each cut on their own, so the x plane alone rejects the box. In a shared
    // group 2 a box must be beyond both planes, and this one is within y >= -1, so it stays.
    // Groups 2 and 3 hold one plane each and cut alone again. With the planes disabled the program
    // without cut planes is used.
    const Case cases[] = {{0, 0, true, "OcclusionCullingCutPlanes", 100},
                          {2, 2, true, "OcclusionCullingCutPlanesGrouped", 0},
                          {2, 3, true, "OcclusionCullingCutPlanesGrouped", 100},
                          {0, 0, false, "OcclusionCulling", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // The scene is shared by the cases, so the planes of the case before must go first.
        scene->cutPlanes.clear();
        const float equations[2][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}};
        for (int p = 0; p < 2; ++p) {
            kx::kxCutPlane* plane = new kx::kxCutPlane();
            plane->setPlaneEquation(equations[p][0], equations[p][1], equations[p][2], equations[p][3]);
            plane->setCutPlaneGroupId(p == 0 ? c.firstGroup : c.secondGroup);
            plane->setCutPlaneId(uint32_t(p));
            plane->setCutPlaneEnabled(c.enabled);
            scene->cutPlanes.emplace_back(plane);
        }
        scene->changeFlags = 0x4000u;
        std::vector<kx::kxHBZ_AABB> boxes = {box(-2.2f, 0, 2, 0.3f), box(0, 0, 2, 0.3f)};
        kx::kxTestData data;
        for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
        kx::kxHBZTestData view(data, 256);
        // A new object for each case means that the last program and the results cannot come from
        // the case before.
        kx::kxHBZOcclusion hbz;
        hbz.registerHBZTestData(&view);
        frame(hbz, {{255, 100, &view}});
        frame(hbz, {{255, 100, &view}});
        const std::vector<uint8_t> bytes = frame(hbz, {{255, 100, &view}});
        ASSERT_EQ(bytes.size(), 4u);
        ASSERT_NE(hbz.getLastBoxShader(), nullptr);
        EXPECT_EQ(hbz.getLastBoxShader()->getShaderName(), c.program);
        EXPECT_EQ(int(bytes[1]), c.cut);
        // A cut box counts as not visible, so exactly one of its two bytes is set in each case: 0
        // and 100, or 255 and 0.
        EXPECT_EQ(int(bytes[0]), c.cut != 0 ? 0 : 255);
        EXPECT_EQ(int(bytes[3]), 0) << "the centre box is never cut";
        EXPECT_EQ(int(bytes[2]), 255);
    }
}

// An entry with lights, then one whose only box is cut away: the second entry's box goes through
// the cut-plane box program, not the light program (which knows no cut planes).
TEST_F(HBZOcclusionTest, EntryAfterLightsUsesTheBoxProgram) {
    kx::kxCutPlane* plane = new kx::kxCutPlane();
    plane->setPlaneEquation(1.0f, 0.0f, 0.0f, 1.0f);
    scene->cutPlanes.emplace_back(plane);
    scene->changeFlags = 0x4000u;
    kx::kxHBZ_AABB unset;
    kx::kxPointer<kx::kxLight> light(new kx::kxLight());
    light->position = Wm4::Vector3<float>(0, 0, -2);
    light->attenuationEnd = 0.3f;
    kx::kxPointer<kx::kxLightNode> node(new kx::kxLightNode(light.get()));
    kx::kxTestData withLights;
    // The first set holds a box that was never set and a light behind the wall, so it adds nothing
    // to either item. A value in the result must therefore come from the second set.
    withLights.editStaticBoxes(true).push_back(&unset);
    withLights.editAllLightNodes(true).push_back(node.get());
    kx::kxHBZ_AABB cutBox = box(-2.2f, 0, 2, 0.3f);
    kx::kxTestData boxesOnly;
    boxesOnly.editStaticBoxes(true).push_back(&cutBox);
    kx::kxHBZTestData first(withLights, 256), second(boxesOnly, 256);
    kx::kxHBZOcclusion hbz;
    hbz.registerHBZTestData(&first);
    hbz.registerHBZTestData(&second);
    // Both sets number their items from 0 and write to the same texels. The result has two items,
    // the size of the larger set, and item 0 is shared by the unset box and the cut box.
    const std::vector<kx::kxHBZOcclusion::DataToTest> entries = {{255, 80, &first}, {255, 80, &second}};
    frame(hbz, entries);
    frame(hbz, entries);  // the second set's own discard flag, asked one frame later
    frame(hbz, entries);
    const std::vector<uint8_t> bytes = frame(hbz, entries);
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(int(bytes[1]), 80) << "item 0 of the second set is cut";
    EXPECT_EQ(int(bytes[0]), 0);
    EXPECT_EQ(int(bytes[2]), 0) << "the light behind the wall";
}

// The first pyramid level holds, per texel, the farthest and nearest depth of the source texels under
// it: checked against the depth texture read directly.
TEST_F(HBZOcclusionTest, FirstPyramidLevelAgainstTheDepthTexture) {
    // The wall's depth is read before the test runs, so the expected values cannot be affected by
    // it.
    std::vector<float> source(size_t(kSize) * kSize);
    glBindTexture(GL_TEXTURE_2D, depth.getTextureId());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, source.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    kx::kxHBZ_AABB b = box(0, 0, 2, 0.3f);
    kx::kxTestData data;
    data.editStaticBoxes(true).push_back(&b);
    kx::kxHBZTestData view(data, 256);
    kx::kxHBZOcclusion hbz;
    hbz.registerHBZTestData(&view);
    // One frame builds the pyramid, and the level is read from its texture, so the frames needed
    // for delivery are not waited for. The single box is there to give the frame something to
    // test.
    frame(hbz, {{255, 0, &view}});
    kx::TextureDescriptor d;
    d.mode = kx::TM_Static;
    d.width = 512;
    d.height = 256;
    d.internalFormat = kx::TextureInternalFormat(GL_RG32F);
    d.externalFormat = kx::TextureExternalFormat(GL_RG);
    d.type = kx::TextureType(GL_FLOAT);
    d.magFilter = kx::TextureMagFilter(GL_NEAREST);
    d.minFilter = kx::TextureMinFilter(GL_NEAREST);
    const kx::TextureReference level0 = textures()->tryRequestNamedTexture("HBZ_0", d);
    // The name and description must find the level that the test just built, as there is no other
    // access to it here.
    ASSERT_TRUE(level0.isValid());
    std::vector<float> pyramid(size_t(512) * 256 * 2);
    glBindTexture(GL_TEXTURE_2D, level0.getTextureId());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_FLOAT, pyramid.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int differing = 0;
    bool sawWall = false, sawBackground = false;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 512; ++x) {
            // 64 source texels over 512 (and 256): each level texel lies inside one source texel.
            const float expected = source[size_t(y * kSize / 256) * kSize + size_t(x * kSize / 512)];
            const float* got = &pyramid[(size_t(y) * 512 + size_t(x)) * 2];
            // Both channels are compared with one value: where a level texel covers a single
            // source texel, the farthest and the nearest depth are the same. For x = 100 and y =
            // 100 that source texel is column 12, row 25.
            if (std::fabs(got[0] - expected) > 1e-6f || std::fabs(got[1] - expected) > 1e-6f) ++differing;
            sawWall = sawWall || expected < 1.0f;
            sawBackground = sawBackground || expected == 1.0f;
        }
    }
    EXPECT_EQ(differing, 0);
    // A source of one constant depth could match without showing anything about positions, so both
    // wall texels and texels at the far depth 1 must have been met.
    EXPECT_TRUE(sawWall && sawBackground);
}

TEST_F(HBZOcclusionTest, TestsRestoreTheGLState) {
    std::vector<kx::kxHBZ_AABB> boxes = {box(0, 0, 2, 0.3f), box(0, 0, -2, 0.3f), box(0.2f, 0, 2, 0.3f)};
    kx::kxTestData data;
    for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    kx::kxHBZTestData view(data, 256);
    kx::kxHBZOcclusion hbz;
    hbz.registerHBZTestData(&view);
    // The state is set to values that differ from GL's defaults where it can be, so a test that
    // resets to defaults instead of restoring would be noticed.
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GLuint marker = 0;
    glGenTextures(1, &marker);
    // The marker texture sits on unit 3 while unit 1 is left active, so the restored binding and
    // the restored active unit are checked separately.
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, marker);
    glActiveTexture(GL_TEXTURE1);
    glPointSize(5.0f);  // points of five texels would reach the neighbouring items
    kx::kxGLRenderer::GetGLRenderer()->setGlViewport(3, 4, 20, 30);
    frame(hbz, {{255, 0, &view}});
    frame(hbz, {{255, 0, &view}});
    const std::vector<uint8_t> bytes = frame(hbz, {{255, 0, &view}});
    ASSERT_EQ(bytes.size(), 6u);
    EXPECT_EQ(int(bytes[0]), 255);
    EXPECT_EQ(int(bytes[2]), 0) << "the hidden item between two visible ones";
    EXPECT_EQ(int(bytes[4]), 255);
    // From here on this array hides the box helper that built the items above.
    GLint box[4] = {};
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_EQ(box[0], 3);
    EXPECT_EQ(box[3], 30);
    GLfloat size = 0.0f;
    glGetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 5.0f);
    // The point size is put back at once, since the next tests draw in the same context.
    glPointSize(1.0f);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint value = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &value);
    EXPECT_EQ(value, GL_SRC_ALPHA);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE1);
    // Bindings are asked per unit, so unit 3 has to be made active again to see whether the marker
    // is still bound there.
    glActiveTexture(GL_TEXTURE3);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), marker);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &marker);
    // No framebuffer and no program were bound before the frames, so 0 is the restored value for
    // both.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0);
    // These two were enabled for the test itself, and a later test must not find them on.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(CutPlaneCollector, HiddenDisabledAndFilteredNodes) {
    kx::kxPointer<kx::kxScene> root(new kx::kxScene());
    kx::kxScene* shown = new kx::kxScene();
    kx::kxScene* hidden = new kx::kxScene();
    kx::kxScene* disabled = new kx::kxScene();
    root->AttachChild(shown);
    root->AttachChild(hidden);
    root->AttachChild(disabled);
    hidden->setDisplayState(kx::kxSpatial::CULL_ALWAYS);
    disabled->setDisplayState(0x4);
    kx::kxCutPlane* planes[5];
    for (kx::kxCutPlane*& p : planes) p = new kx::kxCutPlane();
    // The plane numbers tell where a plane was found: 0 and 1 are the root's, 2 the shown child's,
    // 3 the hidden child's and 4 the last child's.
    root->cutPlanes = {planes[0], planes[1]};
    shown->cutPlanes = {planes[2]};
    hidden->cutPlanes = {planes[3]};
    disabled->cutPlanes = {planes[4]};
    struct Case {
        uint32_t flags;
        bool refuseShown;
        std::vector<kx::kxCutPlane*> expected;
    };
    // The expected lists are in order of the walk, the root's planes first and then the children
    // in the order they were attached. The comparison is by order as well as content.
    const Case cases[] = {
        {0, false, {planes[0], planes[1], planes[2]}},
        {kx::kxCutPlaneCollector::COLLECT_HIDDEN, false, {planes[0], planes[1], planes[2], planes[3]}},
        {kx::kxCutPlaneCollector::COLLECT_HIDDEN | kx::kxCutPlaneCollector::COLLECT_DISABLED,
         false,
         {planes[0], planes[1], planes[2], planes[3], planes[4]}},
        {0, true, {planes[0], planes[1]}},
    };
    for (const Case& c : cases) {
        kx::kxCutPlaneCollector collector;
        collector.planes.push_back(nullptr);  // never cleared
        collector.flags = c.flags;
        // The filter refuses one node, and the planes of that node are left out while the root's
        // stay.
        if (c.refuseShown) collector.filter = [shown](const kx::kxSpatial* s) { return s != shown; };
        kx::collectCutPlanes(root.get(), collector);
        std::vector<kx::kxCutPlane*> expected = c.expected;
        // The null put in before the walk must still be first, which shows that the collector
        // appends to the list it is given.
        expected.insert(expected.begin(), nullptr);
        EXPECT_EQ(collector.planes, expected);
    }
}

}  // namespace
