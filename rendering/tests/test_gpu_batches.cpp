// Batches: the instanced split read back as drawn squares, the roads of a batch draw, the distance
// order, the name search and the end of a rendering set's batches.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "RendererFixture.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
#include "rendering/kxBatchContexts.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

// The tests run a batch's draw, sort, search and clean-up calls and compare the results with
// tables of expected values. For the draws, a callback gets the pass context, the item and the
// unit counter, and leaves what it saw in a file-level variable that the test empties before each
// draw and reads after it. The instanced test also reads back the framebuffer, so a wrong range
// shows in the pixels too. The BatchOrder tests use no GL fixture: they build cubes with known
// bounds, or small counted contexts, and look at the lists afterwards.
class IdleEngine : public kx::kxEngineInterface {};

// A square of 6 x 6 pixels at the lower-left cell of a 160 x 120 target.
kx::kxGeometry* MakeSquare() {
    kx::kxAttributes layout;
    // One pixel is 2/160 wide and 2/120 high in clip space, so the corners lie at pixel edges 1
    // and 7. This leaves an empty border of one pixel inside an 8 x 8 cell, and neighbouring
    // instances never touch.
    layout.SetPositionChannels(3);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, 4);
    const float x0 = -1.0f + 2.0f / 160.0f, x1 = -1.0f + 14.0f / 160.0f;
    const float y0 = -1.0f + 2.0f / 120.0f, y1 = -1.0f + 14.0f / 120.0f;
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; ++i)
        vertices->Position3(i) = Wm4::Vector3<float>(corners[i][0], corners[i][1], 0.0f);
    kx::kxIndexBuffer* indices = new kx::kxIndexBuffer(6);
    // Both triangles share the diagonal 0-2, and the pixel the test samples lies on it. GL
    // rasterises a pixel on a shared edge for just one of the two triangles, so under additive
    // blending it still counts once.
    const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
    std::copy(order, order + 6, indices->GetData());
    return new kx::kxGeometry(vertices, indices);
}

// A cube of half extent `half` centred at center (world translation), its model bound computed.
kx::kxGeometry* MakeCube(const Wm4::Vector3<float>& center, float half) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, 8);
    // The three low bits of i pick the signs of x, y and z: i = 5 gives (+half, -half, +half). The
    // corners lie at half * sqrt(3) from the centre, which SortTable relies on to get a wanted
    // radius.
    for (int i = 0; i < 8; ++i) {
        vertices->Position3(i) =
            Wm4::Vector3<float>((i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half);
    }
    kx::kxGeometry* geometry = new kx::kxGeometry(vertices, new kx::kxIndexBuffer(3));
    geometry->UpdateMS(false, false, -2);
    geometry->World.SetTranslate(center);
    return geometry;
}

std::vector<std::pair<uint32_t, uint32_t>> gRanges;  // (first, count) per instanced draw
// Starts at a value no check expects, so a later 0 shows that the callback has run and was handed
// unit 0.
unsigned gUnitOnEntry = 99;

// Records the range and sends the offsets of the draw's instances: instance i sits in cell
// (i mod 20, i div 20) of 8 x 8 pixels.
void SendInstanceOffsets(kx::kxOpenGLPassRenderingContext* context, kx::kxRenderableSpatial*, unsigned& unit,
                         kx::kxBatchData* batchData) {
    gUnitOnEntry = unit;
    ++unit;
    // The cast is unchecked: this callback may only be passed to a draw whose batch data is a
    // kxInstanciedBatchData. The range in it is that of the draw about to be issued.
    kx::kxInstanciedBatchData* range = static_cast<kx::kxInstanciedBatchData*>(batchData);
    gRanges.emplace_back(range->firstInstance, range->instanceCount);
    // 256 floats are the 128 pairs sent below, and the limit of 128 in the loop keeps the writes
    // inside them. The array size, the loop limit and the uniform count have to change together.
    std::vector<float> offsets(256, 0.0f);
    for (uint32_t k = 0; k < range->instanceCount && k < 128; ++k) {
        // The array is filled from 0 in each draw while the cell follows the number in the whole
        // batch. In a draw that starts at 128, k = 0 is instance 128: column 8, row 6, so both
        // offsets are 0.8.
        const uint32_t i = range->firstInstance + k;
        offsets[2 * k] = 2.0f * 8.0f * float(i % 20u) / 160.0f;
        offsets[2 * k + 1] = 2.0f * 8.0f * float(i / 20u) / 120.0f;
    }
    // glUniform writes to the program in use, so the batch's shader has to be active already when
    // the callback is called.
    kx::kxShader* shader = context->shaderManager->getCurrent();
    glUniform2fv(shader->getUniformLocation("offsets[0]"), 128, offsets.data());
}

class BatchTest : public kxtest::RendererTest {
protected:
    void SetUp() override {
        kxtest::RendererTest::SetUp();
        shaders = kx::kxGLRenderer::GetShaderManager();
        const std::string folder = std::string(KX_RENDERING_TEST_DATA) + "/shaders/";
        shaders->setShaderFolder(folder);
        // A failed assertion here makes googletest skip the test body, so the tests can count on a
        // parsed catalog and a filled context.
        ASSERT_TRUE(shaders->parseAndAnalyzeCatalogFile(folder + "gpu.json"));
        context.reset(new kx::kxOpenGLPassRenderingContext(engine));
        context->shaderManager = shaders;
        context->textureManager = pool();
    }
    GLint integer(GLenum what) {
        // A query that GL rejects leaves the variable untouched, so -1 tells a failed query from a
        // real 0, the value many checks expect.
        GLint value = -1;
        glGetIntegerv(what, &value);
        return value;
    }

    IdleEngine engine;
    // Declared after the engine it is built from, and so destroyed before it. The shader manager
    // below is a plain pointer that the fixture does not delete.
    std::unique_ptr<kx::kxOpenGLPassRenderingContext> context;
    kx::kxShaderMgr* shaders = nullptr;
};

// Checks each split twice: by the ranges the callback recorded, and by the cells that were lit.
// The 300 instances of the largest case fill the 20 x 15 cells of the target exactly, so a missing
// or doubled instance has no place to hide.
TEST_F(BatchTest, InstancedDrawsSplitAtTheMaximumAndDrawEveryInstanceOnce) {
    struct Case {
        uint32_t instances, maximum;
        std::vector<std::pair<uint32_t, uint32_t>> draws;
    };
    // 300 instances at a maximum of 128 give 128 + 128 + 44. With 0 instances one draw with an
    // empty range is still expected, so the callback runs once even then.
    const std::vector<Case> cases = {
        {300, 128, {{0, 128}, {128, 128}, {256, 44}}},
        {128, 128, {{0, 128}}},
        {129, 128, {{0, 128}, {128, 1}}},
        {0, 128, {{0, 0}}},
        {3, 0, {{0, 1}, {1, 1}, {2, 1}}},  // a maximum of 0 counts as 1: the split ends
        {1, 0, {{0, 1}}},
    };
    kx::kxPointer<kx::kxGeometry> square(MakeSquare());
    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 160, 120, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, 160, 120);
    glEnable(GL_BLEND);
    // Colours add up instead of replacing each other. An instance drawn twice would leave 128 in
    // its cell instead of 64, while without blending the second draw would go unnoticed.
    glBlendFunc(GL_ONE, GL_ONE);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.instances) + " at " + std::to_string(c.maximum));
        glClearColor(0, 0, 0, 0);
        // Needed for each case, because the additive draws would otherwise pile up on the squares
        // of the case before.
        glClear(GL_COLOR_BUFFER_BIT);
        kx::kxInstanciedBatchRenderContext batch;
        // Read before the setter below replaces the default. The division is an integer one: 4096
        // components would give 128 instances.
        EXPECT_EQ(batch.getMaxInstancesPerBatch(), uint32_t(integer(GL_MAX_VERTEX_UNIFORM_COMPONENTS)) / 32u);
        batch.shader = shaders->get("gpuInstances");
        batch.renderables.push_back(square.get());
        batch.setInstanceNumber(c.instances);
        batch.setMaxInstancesPerBatch(c.maximum);
        kx::kxInstanciedBatchData data(4224);
        gRanges.clear();
        batch.draw(context.get(), &SendInstanceOffsets, nullptr, &data);
        EXPECT_EQ(gRanges, c.draws);
        // The variable holds what the last draw of the split saw. The callback raises the counter
        // every time, so 0 after three draws means that each draw starts with a fresh counter.
        EXPECT_EQ(gUnitOnEntry, 0u);
        EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
        EXPECT_EQ(shaders->getCurrent(), nullptr);
        EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), 0);
        EXPECT_EQ(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
        // Every instance's cell received exactly one quarter of white; no other cell any.
        const std::vector<unsigned char> pixels = kxtest::ReadPixelsRGBA(0, 0, 160, 120);
        // Samples the red byte near the middle of each cell, inside its square. Cell 21 is column
        // 1, row 1, so pixel (12, 12). A quarter of white is 63.75, stored as 64.
        for (uint32_t cell = 0; cell < 300; ++cell) {
            const size_t x = 8u * (cell % 20u) + 4u, y = 8u * (cell / 20u) + 4u;
            const int value = pixels[(y * 160u + x) * 4u];
            ASSERT_EQ(value, cell < c.instances ? 64 : 0) << "cell " << cell;
        }
    }
    glDisable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

std::vector<std::string> gDrawn;
void RecordItem(kx::kxOpenGLPassRenderingContext*, kx::kxRenderableSpatial* item, unsigned& unit,
                kx::kxBatchData*) {
    // Notes the item's name with the unit it was given, then moves the unit on by 3. If the
    // counter carried over from item to item, the second entry would read "b@3" instead of "b@0".
    gDrawn.push_back(item->GetName() + "@" + std::to_string(unit));
    unit += 3;
}

TEST_F(BatchTest, TheFirstItemChoosesTheRoadAndOnlyGeometriesAreDrawn) {
    kx::kxPointer<kx::kxGeometry> a(MakeSquare()), b(MakeSquare());
    a->SetName("a");
    b->SetName("b");
    kx::kxPointer<kx::kxRenderableSpatial> other(new kx::kxRenderableSpatial());
    other->SetName("other");
    kx::kxPointer<kx::kxBaseGeometry> generic(new kx::kxBaseGeometry(nullptr, nullptr));
    generic->SetName("generic");
    struct Case {
        const char* what;
        std::vector<kx::kxRenderableSpatial*> items;
        std::vector<std::string> drawn;
    };
    // A first item of type kxGeometry or kxBaseGeometry lets the kxGeometry items be drawn in list
    // order. With another kind or a null pointer in front nothing is drawn, even if geometries
    // follow.
    const std::vector<Case> cases = {
        {"geometries and others", {a.get(), other.get(), b.get(), generic.get()}, {"a@0", "b@0"}},
        {"first neither geometry kind", {other.get(), a.get(), b.get()}, {}},
        {"first a generic geometry", {generic.get(), b.get(), a.get()}, {"b@0", "a@0"}},
        {"empty", {}, {}},
        {"null first", {nullptr, a.get()}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kx::kxBatchRenderContext batch;
        batch.shader = shaders->get("gpuInstances");
        batch.renderables = c.items;
        gDrawn.clear();
        batch.draw(context.get(), &RecordItem, nullptr, nullptr);
        EXPECT_EQ(gDrawn, c.drawn);
        EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
        EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), 0);
        EXPECT_EQ(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
    }
    kx::kxBatchRenderContext batch;
    batch.shader = shaders->get("gpuInstances");
    batch.renderables = {a.get(), b.get()};
    // Empties the list but keeps its storage for the next fill. The geometries live on, since a
    // and b hold them and the list has only raw pointers.
    batch.clear();
    EXPECT_TRUE(batch.renderables.empty());
    EXPECT_GE(batch.renderables.capacity(), 2u);
    EXPECT_EQ(batch.shader, nullptr);
}

TEST(BatchOrder, SortTable) {
    const float root3 = std::sqrt(3.0f);
    struct Sphere {
        const char* name;
        float x, radius;
    };
    struct Case {
        const char* what;
        std::vector<Sphere> spheres;  // in list order; centres on the x axis
        // Given to the first item of the unsorted list only. That one item sets the direction for
        // the whole sort.
        uint32_t firstRenderFlags;
        std::vector<std::string> order;
    };
    // In the "around" case the surface rule would give 25 - 100 = -75 against 9 - 1 = 8 and put
    // "around" in front. The expected order is the opposite, so the case fails if the centres are
    // not used once the camera is inside a sphere.
    const std::vector<Case> cases = {
        {"near first", {{"far", 20, 1}, {"near", 10, 1}}, 0, {"near", "far"}},
        {"far first by 0x4000", {{"near", 10, 1}, {"far", 20, 1}}, 0x4000, {"far", "near"}},
        {"far first by 0x10000",
         {{"near", 10, 1}, {"far", 20, 1}, {"mid", 15, 1}},
         0x10000,
         {"far", "mid", "near"}},
        {"other flags keep near first", {{"far", 20, 1}, {"near", 10, 1}}, 0x8000, {"near", "far"}},
        // Outside both spheres d² - r² decides: 100 - 81 = 19 before 64 - 1 = 63, against the centres.
        {"outside both: surface distance", {{"small", 8, 1}, {"large", 10, 9}}, 0, {"large", "small"}},
        // The camera inside "around": the centres decide, 9 before 25.
        {"camera inside one: centres", {{"around", 5, 10}, {"close", 3, 1}}, 0, {"close", "around"}},
        {"camera inside one, far first", {{"close", 3, 1}, {"around", 5, 10}}, 0x4000, {"around", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<kx::kxPointer<kx::kxGeometry>> owned;
        kx::kxBatchRenderContext batch;
        for (const Sphere& s : c.spheres) {
            // Dividing by sqrt(3) turns the wanted sphere radius into the cube's half extent:
            // radius 9 needs about 5.196, which puts the corners 9 from the centre.
            owned.emplace_back(MakeCube(Wm4::Vector3<float>(s.x, 0, 0), s.radius / root3));
            owned.back()->SetName(s.name);
            batch.renderables.push_back(owned.back().get());
        }
        owned.front()->renderFlags = c.firstRenderFlags;
        batch.sort(Wm4::Vector3<float>(0, 0, 0));
        std::vector<std::string> names;
        for (kx::kxRenderableSpatial* item : batch.renderables) names.push_back(item->GetName());
        EXPECT_EQ(names, c.order);
    }
    // Equal distances and radii: object addresses decide, in both directions.
    std::vector<kx::kxPointer<kx::kxGeometry>> twins;
    for (int i = 0; i < 4; ++i)
        twins.emplace_back(MakeCube(Wm4::Vector3<float>(i % 2 ? 7.0f : -7.0f, 0, 0), 1));
    // The centres at x = 7 and x = -7 are equally far from the origin, so the distance cannot
    // decide. The same ascending address order is expected for both flag values: the direction
    // does not turn the tie-break round.
    for (uint32_t flags : {0u, 0x4000u}) {
        kx::kxBatchRenderContext batch;
        for (auto t = twins.rbegin(); t != twins.rend(); ++t) batch.renderables.push_back(t->get());
        static_cast<kx::kxGeometry*>(batch.renderables.front())->renderFlags = flags;
        batch.sort(Wm4::Vector3<float>(0, 0, 0));
        EXPECT_TRUE(std::is_sorted(batch.renderables.begin(), batch.renderables.end())) << flags;
    }
    // A NaN position answers (false == near first) on both sides.
    kx::kxPointer<kx::kxGeometry> lost(
        MakeCube(Wm4::Vector3<float>(std::numeric_limits<float>::quiet_NaN(), 0, 0), 1));
    kx::kxPointer<kx::kxGeometry> here(MakeCube(Wm4::Vector3<float>(1, 0, 0), 1));
    const kx::kxBatchRenderContext::RSpatialComparator nearFirst(true, Wm4::Vector3<float>(0, 0, 0));
    const kx::kxBatchRenderContext::RSpatialComparator farFirst(false, Wm4::Vector3<float>(0, 0, 0));
    EXPECT_FALSE(nearFirst(lost.get(), here.get()));
    EXPECT_FALSE(nearFirst(here.get(), lost.get()));
    // Saying true both ways round breaks the strict weak ordering that std::sort demands of its
    // comparator. A sort built on this comparator has to cope with such answers, which the list
    // below tries out.
    EXPECT_TRUE(farFirst(lost.get(), here.get()));
    EXPECT_TRUE(farFirst(here.get(), lost.get()));
    // Such an answer leaves the list a permutation of itself.
    kx::kxBatchRenderContext batch;
    std::vector<kx::kxPointer<kx::kxGeometry>> many;
    // Every third item, from 0 to 39, gets a NaN position: 14 of the 40.
    for (int i = 0; i < 40; ++i) {
        many.emplace_back(MakeCube(
            Wm4::Vector3<float>(i % 3 ? float(i) : std::numeric_limits<float>::quiet_NaN(), 0, 0), 1));
        batch.renderables.push_back(many.back().get());
    }
    std::vector<kx::kxRenderableSpatial*> before = batch.renderables;
    batch.sort(Wm4::Vector3<float>(0, 0, 0));
    // No particular order can be expected here, so both lists are put in address order. They are
    // equal only if no pointer was lost or doubled.
    std::sort(before.begin(), before.end());
    std::vector<kx::kxRenderableSpatial*> after = batch.renderables;
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

TEST(BatchOrder, DebugFindLogsOneLineOnAMatch) {
    kx::kxPointer<kx::kxGeometry> a(MakeCube(Wm4::Vector3<float>(0, 0, 0), 1));
    kx::kxPointer<kx::kxGeometry> b(MakeCube(Wm4::Vector3<float>(0, 0, 0), 1));
    a->SetName("bolt M8");
    b->SetName("bracket M8 left");
    kx::kxBatchRenderContext batch;
    // The null entry stands between the two names, so the search for "left" has to step over it to
    // reach its match, and the search for "washer" has to pass it as well.
    batch.renderables = {a.get(), nullptr, b.get()};
    kxtest::LogCapture logs;
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    EXPECT_FALSE(batch.debugFind("washer"));
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_TRUE(batch.debugFind("M8"));
    EXPECT_TRUE(batch.debugFind("left"));
    // The log object is shared by the whole process, so the debug level is switched off again for
    // the tests that follow.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    // Both names contain "M8", yet that search adds a single line; the search for "left" adds the
    // second.
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"DEBUG:Found object in batch", "DEBUG:Found object in batch"}));
}

int gDestroyed = 0;
class CountedBatch : public kx::kxBatchRenderContext {
public:
    // Runs even when the object is deleted through a kxBatchRenderContext pointer, because the
    // base destructor is virtual. The counter therefore shows each context destroyed by the
    // clean-up.
    ~CountedBatch() override { ++gDestroyed; }
};

TEST(BatchOrder, CleanBatchDestroysTheContextsAndSkipsNullEntries) {
    kx::kxRenderingSetBuilderInterface builder;
    kx::kxBatchContexts& batches = builder.editBatches();
    // The list owns these heap objects, and cleanBatch deletes them. It also has to empty the
    // list, or the next clean-up would delete the same pointers again.
    batches.contexts = {new CountedBatch(), nullptr, new CountedBatch()};
    batches.count = 3;
    gDestroyed = 0;
    builder.cleanBatch();
    EXPECT_EQ(gDestroyed, 2);
    EXPECT_TRUE(batches.contexts.empty());
    EXPECT_GE(batches.contexts.capacity(), 3u);
    EXPECT_EQ(batches.count, 0u);
    kx::kxBatchContexts other;
    other.contexts.push_back(new CountedBatch());
    other.count = 1;
    // The static form takes the batches directly and needs no builder. The counter was not reset,
    // so one more destruction brings it from 2 to 3.
    kx::kxRenderingSetBuilderInterface::cleanBatch(other);
    EXPECT_EQ(gDestroyed, 3);
}

TEST(BatchOrder, BatchDataKinds) {
    kx::kxLightPassBatchData light(true, nullptr);
    kx::kxParticlePassBatchData particles(nullptr);
    kx::kxTransparencyPassBatchData transparency(nullptr);
    kx::kxPickingPassBatchData picking(17, 1, 2, 3, 4);
    // The argument becomes batchKind, whereas the other four types set their own. The range starts
    // empty at 0 and is filled in by a draw.
    kx::kxInstanciedBatchData instanced(4224);
    EXPECT_EQ(light.batchKind, 0);
    EXPECT_TRUE(light.flag);
    EXPECT_EQ(particles.batchKind, 2);
    EXPECT_EQ(transparency.batchKind, 3);
    EXPECT_EQ(picking.batchKind, 4);
    EXPECT_EQ(picking.value, 17);
    EXPECT_EQ(picking.values[3], 4.0f);
    EXPECT_EQ(instanced.batchKind, 4224);
    EXPECT_EQ(instanced.instanceCount, 0u);
    EXPECT_EQ(instanced.firstInstance, 0u);
}

}  // namespace
