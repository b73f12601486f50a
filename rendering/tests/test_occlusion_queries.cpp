// Occlusion test data (boxes, item numbering, vertex buffers) and hardware occlusion queries of
// boxes against a depth the caller prepared: results checked against the scene's own geometry
// (boxes behind a wall pass no sample, the others do).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OcclusionScene.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxLightNode.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/occlusion/kxOcclusionQueryObject.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

// The extents are half sizes, so a box reaches from centre minus extent to centre plus extent:
// box6(0, 0, -3, 0.3f, 0.3f, 0.3f) covers z from -3.3 to -2.7.
kx::kxHBZ_AABB box6(float x, float y, float z, float hx, float hy, float hz) {
    kx::kxHBZ_AABB b;
    b.center[0] = x, b.center[1] = y, b.center[2] = z;
    b.halfExtent[0] = hx, b.halfExtent[1] = hy, b.halfExtent[2] = hz;
    return b;
}

TEST(OcclusionTestData, BoxesFlagsAndNumbering) {
    kx::kxHBZ_AABB unset;
    uint32_t bits = 0;
    // The bits are copied out because the exact value matters here; the tolerance of 1e32 used for
    // the x centre would also accept several neighbouring floats.
    std::memcpy(&bits, &unset.center[1], 4);
    EXPECT_EQ(bits, 0x7EFFFFFFu);
    EXPECT_NEAR(unset.center[0], 1.7014117e38f, 1e32f);
    EXPECT_EQ(unset.halfExtent[2], 0.0f);
    EXPECT_FALSE(unset.hasMoved());

    kx::kxTestData data;
    EXPECT_FALSE(data.hasStaticBoxesChanged());
    // Editing with false gives access to the list without raising its change flag. With true the
    // flag goes up and stays up until markChangesAsConsumed, which lowers all three at once.
    data.editStaticBoxes(false);
    EXPECT_FALSE(data.hasStaticBoxesChanged());
    data.editStaticBoxes(true);
    data.editDynamicBoxes(true);
    data.editAllLightNodes(true);
    EXPECT_TRUE(data.hasStaticBoxesChanged() && data.hasDynamicBoxesChanged() && data.hasLightNodesChanged());
    data.markChangesAsConsumed();
    EXPECT_FALSE(data.hasStaticBoxesChanged() || data.hasDynamicBoxesChanged() ||
                 data.hasLightNodesChanged());

    struct Case {
        size_t items;
        uint32_t height;
    };
    // The lists hold pointers to boxes, so this vector is sized once and outlives each data object
    // filled from it.
    std::vector<kx::kxHBZ_AABB> many(256);
    // The expected heights agree with items / 256 + 1: 0 and 255 items give one row, while 256
    // already give two although they would just fill a single row.
    for (const Case& c : {Case{0, 1}, Case{255, 1}, Case{256, 2}}) {
        kx::kxTestData counted;
        for (size_t i = 0; i < c.items; ++i) counted.editStaticBoxes(true).push_back(&many[i]);
        kx::kxHBZTestData view(counted, 256);
        view.updateVertexBuffer();
        EXPECT_EQ(view.getTheoriticalHeight(), c.height) << c.items;
    }
}

// Reads a float attribute of vertex v.
const float* attribute(const kx::kxVertexBuffer& buffer, int v, int offset) {
    // Vertex size and attribute offset are both in bytes, hence the arithmetic before the cast.
    // The pointer looks into the buffer's own memory, so it has to be fetched again once
    // updateVertexBuffer has built a new buffer.
    return reinterpret_cast<const float*>(buffer.GetData() + size_t(v) * size_t(buffer.GetVertexSize()) +
                                          size_t(offset));
}

TEST(OcclusionTestData, PointBuffersForHierarchicalZ) {
    KX_REQUIRE_GL();
    kx::kxHBZ_AABB a = box6(1, 2, 3, 0.5f, 0.5f, 0.5f), b = box6(-1, 0, 0, 1, 2, 3),
                   c = box6(0, 0, 0, 1, 1, 1);
    kx::kxPointer<kx::kxLight> light(new kx::kxLight(kx::kxLight::LT_POINT));
    // Position and attenuation end are given distinct values because they are read back below as
    // the light's box: z = 6 in texture coordinate set 0 and 7 in set 1.
    light->position = Wm4::Vector3<float>(4, 5, 6);
    light->attenuationEnd = 7.0f;
    kx::kxPointer<kx::kxLightNode> node(new kx::kxLightNode(light.get()));
    kx::kxTestData data;
    data.editStaticBoxes(true) = {&a, &b};
    data.editAllLightNodes(true) = {node.get()};
    kx::kxHBZTestData view(data, 256);
    // Asking also clears the answer: the first call reports a discard, the second does not, until
    // updateVertexBuffer builds buffers and raises it again.
    EXPECT_TRUE(view.discardResults());
    EXPECT_FALSE(view.discardResults());
    view.updateVertexBuffer();
    EXPECT_TRUE(view.discardResults());
    const kx::kxAttributes& layout = view.getAttributes();
    ASSERT_TRUE(view.getStaticItemListVBO());
    ASSERT_TRUE(view.getStaticLightListVBO());
    // No dynamic box was added, so there is no buffer for that list rather than an empty one.
    EXPECT_FALSE(view.getDynamicItemListVBO());
    // The light is item 2, in vertex 0 of the light buffer.
    const float* lightPosition = attribute(*view.getStaticLightListVBO(), 0, layout.GetPositionOffset());
    // Item i sits at the middle of texel i in a row of 256, mapped to clip space: item 2 gives 2.5
    // * 2 / 256 - 1 = -0.98046875.
    EXPECT_FLOAT_EQ(lightPosition[0], 2.5f * 2.0f / 256.0f - 1.0f);
    // The y value is expected as plain 0.5; the mapping used for x would give 0 for the middle of
    // a single row.
    EXPECT_FLOAT_EQ(lightPosition[1], 0.5f);
    EXPECT_FLOAT_EQ(attribute(*view.getStaticLightListVBO(), 0, layout.GetTCoordOffset(0))[2], 6.0f);
    EXPECT_FLOAT_EQ(attribute(*view.getStaticLightListVBO(), 0, layout.GetTCoordOffset(1))[1], 7.0f);
    const float* second = attribute(*view.getStaticItemListVBO(), 1, layout.GetPositionOffset());
    EXPECT_FLOAT_EQ(second[0], 1.5f * 2.0f / 256.0f - 1.0f);
    // Set 1 carries the half extents, so its third float is the z extent of box b, which is 3.
    EXPECT_FLOAT_EQ(attribute(*view.getStaticItemListVBO(), 1, layout.GetTCoordOffset(1))[2], 3.0f);
    // Unchanged counts: no new buffer, no discard; one more box: a new buffer and a discard.
    view.updateVertexBuffer();
    EXPECT_FALSE(view.discardResults());
    data.editStaticBoxes(true).push_back(&c);
    view.updateVertexBuffer();
    // The results have to go because the numbering shifted: item 2 was the light and is now box c,
    // so an old answer for it would be credited to the wrong object.
    EXPECT_TRUE(view.discardResults());
    EXPECT_EQ(view.getStaticItemListVBO()->GetVertexQuantity(), 3);
    // The light moved up to item 3 (its flag is still raised, so its point was rewritten).
    EXPECT_FLOAT_EQ(attribute(*view.getStaticLightListVBO(), 0, layout.GetPositionOffset())[0],
                    3.5f * 2.0f / 256.0f - 1.0f);
}

TEST(OcclusionTestData, BakedBoxesHoldTheirCorners) {
    std::vector<kx::kxHBZ_AABB> boxes;
    for (int k = 0; k < 5; ++k) boxes.push_back(box6(float(k) * 10, 1, 2, 1, 2, 3));
    std::vector<kx::kxHBZ_AABB*> pointers;
    // Addresses are taken only after the vector is complete, since a push_back that reallocates
    // would leave earlier pointers dangling.
    for (kx::kxHBZ_AABB& b : boxes) pointers.push_back(&b);
    kx::BakedAABB_VBO baked(pointers);
    // Twelve triangles of three vertices make 36 per box, and five boxes make 180; box k therefore
    // starts at vertex 36 * k.
    ASSERT_EQ(baked.getVertexBuffer()->GetVertexQuantity(), 180);
    // Box 3 is vertices 108 to 143: every one a corner of box 3, all eight corners used, and the
    // twelve triangles enclose the box's volume (sum of signed volumes about the centre).
    const kx::kxVertexBuffer& buffer = *baked.getVertexBuffer();
    std::vector<int> seen(8, 0);
    double volume = 0.0;
    for (int v = 108; v < 144; ++v) {
        const Wm4::Vector3<float>& p = buffer.Position3(v);
        // Box 3 spans x 29 to 31, y -1 to 3 and z -1 to 5. These small whole numbers are exact in
        // a float, so equality is a fair test, and -1 marks a coordinate on neither side.
        const int cx = p[0] == 31.0f ? 1 : (p[0] == 29.0f ? 0 : -1);
        const int cy = p[1] == 3.0f ? 1 : (p[1] == -1.0f ? 0 : -1);
        const int cz = p[2] == 5.0f ? 1 : (p[2] == -1.0f ? 0 : -1);
        // This must be fatal: a -1 would turn the corner number below into an index outside the
        // eight counters.
        ASSERT_TRUE(cx >= 0 && cy >= 0 && cz >= 0) << v;
        // The corner number has x in bit 0, y in bit 1 and z in bit 2, so (31, -1, 5) is corner 5.
        ++seen[size_t(cx | cy << 1 | cz << 2)];
    }
    for (int v = 108; v < 144; v += 3) {
        Wm4::Vector3<double> q[3];
        for (int i = 0; i < 3; ++i) {
            const Wm4::Vector3<float>& p = buffer.Position3(v + i);
            q[i] = Wm4::Vector3<double>(p[0] - 30.0, p[1] - 1.0, p[2] - 2.0);
        }
        // Each triangle and the box centre form a tetrahedron of this signed volume. With
        // consistent winding all terms share one sign and add up to 48; a flipped triangle would
        // subtract its share. The sign itself is left open by the fabs below.
        volume += q[0].Dot(q[1].Cross(q[2])) / 6.0;
    }
    for (int count : seen) EXPECT_GT(count, 0);
    EXPECT_NEAR(std::fabs(volume), 2.0 * 4.0 * 6.0, 1e-9);
}

class OcclusionQueryTest : public kxtest::OcclusionScene {
protected:
    std::vector<int32_t> samples(kx::kxOcclusionQueryObject& queries, size_t count) {
        // A box without a record keeps -7, which cannot be mistaken for 0, the answer of a box
        // that passed no sample.
        std::vector<int32_t> out(count, -7);
        for (const auto& r : queries.getResult(nullptr, nullptr))
            if (r.index < count) out[size_t(r.index)] = r.result;
        return out;
    }
};

TEST_F(OcclusionQueryTest, BoxesBehindTheWallPassNoSample) {
    kxtest::LogCapture log;
    wallDepth("QueryDepth");
    std::vector<kx::kxHBZ_AABB> boxes = {
        box6(0, 0, -3, 0.3f, 0.3f, 0.3f),  // behind the wall
        box6(0, 0, 2, 0.3f, 0.3f, 0.3f),   // in front of it
        box6(3, 0, -3, 0.3f, 0.3f, 0.3f),  // behind, beside it
        box6(0.3f, 0.3f, -2, 0.2f, 0.2f, 0.2f),
    };
    kx::kxTestData data;
    for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    kx::kxOcclusionQueriesTestData queryData(data);
    // The second argument is the name under which wallDepth prepared the depth, which ties the
    // queries to that wall.
    kx::kxOcclusionQueryObject queries(0, "QueryDepth");  // 0 passes count as 1
    const std::vector<uint32_t> all = {0, 1, 2, 3};

    GLint depthFunc = 0;
    // Depth function, culling and framebuffer are all moved off their GL defaults, so a query
    // object that merely reset to defaults would be caught by the checks below.
    glDepthFunc(GL_GREATER);
    glEnable(GL_CULL_FACE);
    GLuint callerFramebuffer = 0;
    glGenFramebuffers(1, &callerFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, callerFramebuffer);
    queries.beginTests(context.get(), depthDescriptor());
    queries.testVisibility(context.get(), queryData, all.begin(), all.end(), 42);
    // The object has a single pass, so this second call must add nothing; otherwise the records
    // would number eight and some would carry 43.
    queries.testVisibility(context.get(), queryData, all.begin(), all.end(), 43);  // past P: nothing
    queries.endTest(context.get(), kx::Stamp(9));
    // The GL state is the caller's again.
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(depthFunc, GL_GREATER);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), callerFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &callerFramebuffer);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
    // The queries left the caller's unusual state in place, so the test itself returns to the GL
    // defaults.
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);

    kx::kxCamera resultCamera;
    kx::Stamp stamp = 0;
    const auto& records = queries.getResult(&resultCamera, &stamp);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(stamp, kx::Stamp(9));
    // The records come with the camera they were tested from, so a reader can tell which view the
    // answers belong to.
    EXPECT_TRUE(resultCamera.isCameraFrameStrictlyEqual(camera));
    for (const auto& r : records) {
        EXPECT_EQ(r.value, 42u);
        EXPECT_EQ(r.pass, 0u);
        EXPECT_EQ(r.testData, &queryData);
    }
    const std::vector<int32_t> found = samples(queries, 4);
    EXPECT_EQ(found[0], 0);
    // Sample counts depend on rasterisation, so only zero or more than zero is checked.
    EXPECT_GT(found[1], 0);
    EXPECT_GT(found[2], 0);
    EXPECT_EQ(found[3], 0);
    // Read twice without a new frame: the same records.
    EXPECT_EQ(samples(queries, 4), found);

    // A camera moved between the tests and the end: cancelled, the last frame stays readable.
    queries.beginTests(context.get(), depthDescriptor());
    queries.testVisibility(context.get(), queryData, all.begin(), all.begin() + 2, 50);
    kx::kxCamera moved;
    moved.setFrame(Wm4::Vector3<float>(0, 0, 6), Wm4::Vector3<float>(0, 0, -1), Wm4::Vector3<float>(0, 1, 0));
    // Swapping the camera after testVisibility but before endTest is what makes the frame
    // inconsistent.
    context->camera = &moved;
    log.clear();
    queries.endTest(context.get(), kx::Stamp(10));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"CRITICAL:Inconsistent camera between different visibility tests "
                                       "of the same frame. Test cancelled."});
    // beginTests cleared the previous records' pending list; the last delivered records remain.
    kx::Stamp after = 0;
    queries.getResult(nullptr, &after);
    // The stamp is still 9, not 10: a cancelled frame replaces neither the stamp nor the records.
    EXPECT_EQ(after, kx::Stamp(9));
    EXPECT_EQ(samples(queries, 4), found);
    // The context belongs to the fixture and must not keep a pointer to the local camera.
    context->camera = &camera;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// After an engine frame GL holds its pre-frame viewport again while the renderer's cache keeps the
// frame's: the queries still count the samples of the whole target.
TEST_F(OcclusionQueryTest, ViewportOutOfStepWithTheRendererCache) {
    wallDepth("QueryDepth4");
    std::vector<kx::kxHBZ_AABB> boxes = {box6(0, 0, 2, 0.3f, 0.3f, 0.3f), box6(0, 0, -3, 0.3f, 0.3f, 0.3f)};
    kx::kxTestData data;
    for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    kx::kxOcclusionQueriesTestData queryData(data);
    kx::kxOcclusionQueryObject queries(1, "QueryDepth4");
    kx::kxGLRenderer::GetGLRenderer()->forceGlViewport(0, 0, kSize, kSize);
    // The cache believes in the full size while GL has an empty viewport, in which nothing is
    // rasterised. Box 0 can pass samples only if the queries set the viewport in GL regardless of
    // the cache.
    glViewport(0, 0, 0, 0);
    const std::vector<uint32_t> all = {0, 1};
    queries.beginTests(context.get(), depthDescriptor());
    queries.testVisibility(context.get(), queryData, all.begin(), all.end(), 0);
    queries.endTest(context.get(), kx::Stamp(1));
    const std::vector<int32_t> found = samples(queries, 2);
    EXPECT_GT(found[0], 0);
    // This zero would also come from an empty viewport; it means something only together with the
    // positive count above.
    EXPECT_EQ(found[1], 0);
}

TEST_F(OcclusionQueryTest, UnendedQueriesAndMissingProgram) {
    kxtest::LogCapture log;
    std::vector<kx::kxHBZ_AABB> boxes = {box6(0, 0, 2, 0.3f, 0.3f, 0.3f), box6(0, 1, 2, 0.3f, 0.3f, 0.3f)};
    kx::kxTestData data;
    for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    kx::kxOcclusionQueriesTestData queryData(data);
    // Two passes per frame, only the first issued: records of pass 0 only; index 7 is no box.
    kx::kxOcclusionQueryObject queries(2, "QueryDepth2");
    wallDepth("QueryDepth2");
    const std::vector<uint32_t> some = {1, 7};
    queries.beginTests(context.get(), depthDescriptor());
    // This overload takes a list of entries, each with its test data and its own index range.
    queries.testVisibility(context.get(), {{&queryData, some.begin(), some.end()}}, 1);
    queries.endTest(context.get(), kx::Stamp(3));
    const auto& records = queries.getResult(nullptr, nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].index, 1u);
    EXPECT_GT(records[0].result, 0);
    kx::kxOcclusionQuery never;
    int result = 5;
    // A query that was never issued must return at once instead of waiting, and it overwrites the
    // 5 with -1.
    EXPECT_FALSE(never.getOrWaitForResult(result));
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(never.isResultAvailable());

    // Without the program: one line, no query, no hang.
    kx::kxShaderMgr empty;
    // The empty manager knows no program, so the lookup fails however often it is tried.
    context->shaderManager = &empty;
    kx::kxOcclusionQueryObject orphan(1, "QueryDepth3");
    log.clear();
    orphan.beginTests(context.get(), depthDescriptor());
    orphan.testVisibility(context.get(), queryData, some.begin(), some.end(), 1);
    orphan.testVisibility(context.get(), queryData, some.begin(), some.end(), 1);
    orphan.endTest(context.get(), kx::Stamp(4));
    EXPECT_TRUE(orphan.getResult(nullptr, nullptr).empty());
    // Two testVisibility calls leave one line in the log, so the message is not repeated per call.
    EXPECT_EQ(log.lines().size(), 1u);
    // The empty manager is a local, so the fixture's context gets its own one back before the test
    // ends.
    context->shaderManager = shaders();
}

}  // namespace
