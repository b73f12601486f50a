// The geometry manager's frame update on Mesa's software renderer: cut planes and instance classes,
// the dynamic low-definition upload over frames, the instancing probe, per-instance buffers and
// vertex array objects read back with GL, draw marks and the bit-64 resync.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/gl/kxGLConfiguration.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShader.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"

namespace {

using kx::kxPointer;
using zq::zqGeometryManager;
using Instances = zqGeometryManager::InstancesOfSourceModel;

struct CpuEngine : kx::kxEngineInterface {};

// A plain aggregate, so that a test can write centre and radius as four numbers in braces.
struct Sphere {
    float x, y, z, r;
};

// Makes each matrix entry recognisable after a trip through the GPU: entry e of instance id holds
// 100 * id + e, so id 7 has 706 in row 1, column 2. Ids without a given sphere get a unit sphere
// at z = 1000.
std::unique_ptr<Instances> instances(const std::vector<int>& ids, const std::vector<Sphere>& spheres = {}) {
    std::vector<Wm4::Matrix4<float>> matrices;
    std::vector<Wm4::Sphere3<float>> bounds;
    for (size_t i = 0; i < ids.size(); ++i) {
        Wm4::Matrix4<float> m(false);
        for (int e = 0; e < 16; ++e) m[e / 4][e % 4] = float(100 * ids[i] + e);
        matrices.push_back(m);
        const Sphere s = i < spheres.size() ? spheres[i] : Sphere{0, 0, 1000, 1};
        bounds.emplace_back(Wm4::Vector3<float>(s.x, s.y, s.z), s.r);
    }
    return std::make_unique<Instances>(matrices, ids, bounds);
}

// One position channel makes a vertex 4 bytes, so the byte count divided by 4 is the vertex count.
// The indices are 32 bits wide and add 4 bytes each.
kxPointer<kx::kxGeometry> geometryOfBytes(uint64_t vertexBytes, uint64_t indexCount) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(1);
    auto* vb = new kx::kxVertexBuffer(layout, int(vertexBytes / 4));
    // Marks the start of each 4096-byte step with its step number modulo 256, so that data
    // uploaded to a wrong offset shows up in the comparison.
    for (uint64_t i = 0; i < vertexBytes; i += 4096) vb->GetData()[i] = static_cast<unsigned char>(i / 4096);
    return new kx::kxGeometry(vb, new kx::kxIndexBuffer(int(indexCount), kx::kxIndexBuffer::IBT_32BIT));
}

// Drives the manager through its frame update with a renderer, a scene and a pass context in
// place. The tests change instances, planes or models, call frame and look at the instance classes
// and at whether the scene was flagged.
class GeometryManagerFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(kxtest::GLTestContext::get(), nullptr) << "no headless GL context";
        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        renderer.reset(new kx::kxGLRenderer(&statistics));
        kx::kxRendererInterface::SetHardwareRenderer(renderer.get());
        renderer->initializeHardwareRenderer();
        table.initializeVisualStateTable(60);
        // Created after the renderer is installed, because the constructor takes its instancing
        // support from it.
        manager.reset(new zqGeometryManager(table, 0));
        ASSERT_TRUE(manager->allocateSourceModels(10, 4));
        scene = new kx::kxScene();
        context.reset(new kx::kxOpenGLPassRenderingContext(engine));
        // The context gets a raw pointer; the fixture's scene member keeps the scene alive.
        context->scene = scene.get();
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        vertices = new kx::kxVertexBuffer(layout, 3);
        indices = new kx::kxIndexBuffer(3, kx::kxIndexBuffer::IBT_32BIT);
    }
    void TearDown() override {
        // The manager's records can own GL vertex arrays and instance buffers, so it is destroyed
        // before the renderer is finalized.
        manager.reset();
        renderer->finalizeHardwareRenderer();
        kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    }
    // The parameters are taken by value because the manager exchanges its previous sets into them;
    // the old sets are then freed on return.
    void setInstances(int id, std::unique_ptr<Instances> direct,
                      std::unique_ptr<Instances> mirrored = nullptr) {
        manager->setSourceModelGeometryInstances(id, direct, mirrored);
    }
    void load(int id) {
        manager->setSourceModelGeometry(id, vertices.get(), indices.get(), nullptr, nullptr, zq::CullNone,
                                        false);
    }
    // One frame; whether the scene was flagged changed.
    bool frame() {
        // Clearing first means that bit 1 can only come from this update. It also wipes a raised
        // cut-plane flag, so tests that want a new collection raise the flag themselves and call
        // updateController directly.
        scene->Clean_Flags();
        manager->updateController(context.get());
        return (scene->getUpdateFlags() & 1u) != 0;
    }
    // The scene's list owns the plane and the returned pointer is for later edits. Nothing is
    // flagged here; a manager that has not collected yet does so in its first frame regardless.
    kx::kxCutPlane* addPlane(float a, float b, float c, float d, uint32_t group = 0) {
        auto* plane = new kx::kxCutPlane();
        plane->setPlaneEquation(a, b, c, d);
        plane->setCutPlaneGroupId(group);
        scene->cutPlanes.emplace_back(plane);
        return plane;
    }
    // Refers into the record's current direct set, so the result must not be kept across a call
    // that replaces the instances.
    const std::vector<uint8_t>& classes(int id) const {
        return manager->getSourceModel(id)->directInstances->cutPlaneClasses;
    }

    kx::kxStatisticsCollector statistics;
    std::unique_ptr<kx::kxGLRenderer> renderer;
    CpuEngine engine;
    zq::zqVisualStateTable table{engine};
    std::unique_ptr<zqGeometryManager> manager;
    kxPointer<kx::kxScene> scene;
    std::unique_ptr<kx::kxOpenGLPassRenderingContext> context;
    kxPointer<kx::kxVertexBuffer> vertices;
    kxPointer<kx::kxIndexBuffer> indices;
};

// A context of another kind, a null context and a context without a scene must each return before
// consuming anything. The pending change therefore survives and is delivered by the first proper
// frame.
TEST_F(GeometryManagerFrame, OtherContextsDoNothing) {
    setInstances(1, instances({1}));
    load(1);
    kx::kxGenericRenderingContext generic(engine);
    manager->updateController(&generic);
    manager->updateController(nullptr);
    context->scene = nullptr;
    manager->updateController(context.get());
    // Class 0 is the value before a frame has classed the instance.
    EXPECT_EQ(classes(1), std::vector<uint8_t>{0});
    EXPECT_TRUE(manager->hasChanged());
    context->scene = scene.get();
    EXPECT_TRUE(frame());
    EXPECT_FALSE(manager->hasChanged());
    EXPECT_FALSE(frame());  // nothing changed since
}

// With no enabled plane there is nothing to test against, so the instances of drawable records get
// class 2. A record that is not drawable is passed over and stays marked as outdated, which is how
// it gets its classes once it has been loaded.
TEST_F(GeometryManagerFrame, WithoutCutPlanesEveryDrawableInstanceIsClassTwo) {
    setInstances(1, instances({1, 2}), instances({3}));
    load(1);
    setInstances(2, instances({4}));  // not drawable: keeps its mark
    EXPECT_TRUE(frame());
    EXPECT_FALSE(manager->hasEnabledCutPlane());
    EXPECT_TRUE(manager->getCutPlaneList().empty());
    EXPECT_EQ(classes(1), (std::vector<uint8_t>{2, 2}));
    EXPECT_EQ(manager->getSourceModel(1)->mirroredInstances->cutPlaneClasses, std::vector<uint8_t>{2});
    EXPECT_EQ(manager->getSourceModel(1)->cutPlaneClassesOutdated, 0);
    EXPECT_EQ(manager->getSourceModel(2)->cutPlaneClassesOutdated, 1);
    EXPECT_EQ(classes(2), std::vector<uint8_t>{0});
    load(2);  // drawable now: classed at the next frame
    EXPECT_TRUE(frame());
    EXPECT_EQ(classes(2), std::vector<uint8_t>{2});
}

TEST_F(GeometryManagerFrame, SpheresAgainstPlanes) {
    // Plane z = 2 (0 0 1 -2); radius 2 at the origin touches it exactly.
    kx::kxCutPlane* plane = addPlane(0, 0, 1, -2);
    // The equation x = 0 would cut the second sphere, whose centre is the origin in x, so the
    // expected class 2 also proves that a disabled plane is ignored.
    addPlane(1, 0, 0, 0, 7)->setCutPlaneEnabled(false);  // collected, not used
    // The signed distances to the plane are -2, -2.5, 1 and 2.5 against radii of 2, 2, 1 and 2.5.
    // A sphere whose distance lies within its radius, equality included, is class 1; the second
    // one lies further out on the negative side and is class 2.
    setInstances(1,
                 instances({1, 2, 3, 4}, {{0, 0, 0, 2}, {0, 0, -0.5f, 2}, {5, 5, 3, 1}, {9, 9, 4.5f, 2.5f}}));
    load(1);
    EXPECT_TRUE(frame());
    EXPECT_EQ(manager->getCutPlaneList().size(), 2u);
    EXPECT_TRUE(manager->hasEnabledCutPlane());
    EXPECT_FALSE(manager->hasGroupedCutPlane());  // the grouped plane is disabled
    ASSERT_EQ(manager->getCutPlaneEquations().size(), 1u);
    EXPECT_EQ(classes(1), (std::vector<uint8_t>{1, 2, 1, 1}));

    // One float bit further away: the touching sphere is clear of the plane, the others stay.
    plane->setPlaneEquation(0, 0, 1, std::nextafter(-2.0f, -3.0f));
    // No collection flag is needed for this: the equations of the planes already collected are
    // compared in each frame, so an edited plane is noticed and the instances are classed again.
    EXPECT_TRUE(frame());
    EXPECT_EQ(classes(1), (std::vector<uint8_t>{2, 2, 1, 1}));
    EXPECT_FALSE(frame());

    // A NaN component never equals itself: every frame counts as a change.
    plane->setPlaneEquation(0, 0, 1, std::nanf(""));
    EXPECT_TRUE(frame());
    EXPECT_TRUE(frame());
    // Comparisons with NaN are false, so no sphere counts as touching the plane.
    EXPECT_EQ(classes(1), (std::vector<uint8_t>{2, 2, 2, 2}));
}

// Separates the two ways a plane can change. The list of planes is gathered again only on the
// scene's flag or after clear, while the equations of the gathered planes are compared frame by
// frame, in list order.
TEST_F(GeometryManagerFrame, PlanesInAnotherOrderAndTheCollectionFlag) {
    kxPointer<kx::kxCutPlane> first(addPlane(0, 0, 1, 0));
    // The test holds its own pointers so that the planes can still be identified after they change
    // places in the scene.
    kxPointer<kx::kxCutPlane> second(addPlane(0, 1, 0, 0, 3));
    setInstances(1, instances({1}));
    load(1);
    EXPECT_TRUE(frame());
    EXPECT_TRUE(manager->hasGroupedCutPlane());
    EXPECT_FALSE(frame());
    // Swapped in the scene but not flagged: the list of the last collection stays.
    std::swap(scene->cutPlanes[0], scene->cutPlanes[1]);
    EXPECT_FALSE(frame());
    EXPECT_EQ(manager->getCutPlaneList()[0], first.get());
    // Flagged: collected again; the same equations in another order are a change.
    scene->Clean_Flags();
    // Raised after the cleaning and followed by a direct update, because frame would clear the
    // flag before the manager could see it.
    scene->raiseUpdateFlags(zqGeometryManager::kCutPlanesChangedFlag);
    manager->updateController(context.get());
    EXPECT_NE(scene->getUpdateFlags() & 1u, 0u);
    EXPECT_EQ(manager->getCutPlaneList()[0], second.get());
    // A hidden sub-scene's planes are not collected; a disabled (state 1) one's are.
    auto* hidden = new kx::kxScene();
    hidden->setDisplayState(4);
    hidden->cutPlanes.emplace_back(new kx::kxCutPlane());
    auto* disabled = new kx::kxScene();
    disabled->setDisplayState(1);
    disabled->cutPlanes.emplace_back(new kx::kxCutPlane());
    scene->AttachChild(hidden);
    scene->AttachChild(disabled);
    scene->Clean_Flags();
    scene->raiseUpdateFlags(zqGeometryManager::kCutPlanesChangedFlag);
    manager->updateController(context.get());
    // The two planes of the root come first and then the one of the disabled sub-scene.
    ASSERT_EQ(manager->getCutPlaneList().size(), 3u);
    EXPECT_EQ(manager->getCutPlaneList()[2], disabled->cutPlanes[0].get());
    // A plane the scene drops without the flag stays held (and in force) until the next collection.
    disabled->cutPlanes.clear();
    EXPECT_FALSE(frame());
    ASSERT_EQ(manager->getCutPlaneList().size(), 3u);
    EXPECT_TRUE(manager->getCutPlaneList()[2]->isCutPlaneEnabled());
    // The scene has let go of the plane, so the one remaining reference is the one held by the
    // manager's list.
    EXPECT_EQ(manager->getCutPlaneList()[2]->GetReferences(), 1);
    scene->Clean_Flags();
    scene->raiseUpdateFlags(zqGeometryManager::kCutPlanesChangedFlag);
    manager->updateController(context.get());
    EXPECT_EQ(manager->getCutPlaneList().size(), 2u);
    EXPECT_NE(scene->getUpdateFlags() & 1u, 0u);
    // clear() asks for a fresh collection.
    manager->clear();
    EXPECT_TRUE(manager->getCutPlaneList().empty());
    EXPECT_TRUE(frame());
    EXPECT_EQ(manager->getCutPlaneList().size(), 2u);
}

// Follows two uploads that share what a frame may transfer. The occluder is served first, and a
// new model replaces the old one in the frame that finishes its upload, so there is a complete
// model to draw in the meantime.
TEST_F(GeometryManagerFrame, DynamicModelTakesOverInTheFrameItsUploadCompletes) {
    // 25 MiB (20 MiB of vertices, 5 MiB of indices) and a 6 MiB non-occluder.
    kxPointer<kx::kxGeometry> occluder = geometryOfBytes(20u << 20, (5u << 20) / 4);
    kxPointer<kx::kxGeometry> nonOccluder = geometryOfBytes(5u << 20, (1u << 20) / 4);
    // At 4096 bytes of vertices and 3 indices each, both of these are uploaded within one frame
    // and then serve as the models to be replaced.
    kxPointer<kx::kxGeometry> oldOccluder = geometryOfBytes(4096, 3), old = geometryOfBytes(4096, 3);
    manager->updateDynamicLowDef(oldOccluder, old);
    EXPECT_TRUE(frame());
    ASSERT_EQ(manager->getDynamicLowDefModel(true), oldOccluder.get());
    ASSERT_EQ(manager->getDynamicLowDefModel(false), old.get());
    EXPECT_FALSE(frame());

    manager->updateDynamicLowDef(occluder, nonOccluder);
    struct Frame {
        bool occluderInForce, nonOccluderInForce, flagged;
    };
    // The 25 MiB are not through after two frames and finish in the third, whose remainder starts
    // the second model. That one finishes in the fourth. The scene is flagged in the two frames in
    // which a model is taken over, not while data is still moving.
    const Frame frames[] = {
        {false, false, false}, {false, false, false}, {true, false, true}, {true, true, true}};
    for (size_t f = 0; f < 4; ++f) {
        SCOPED_TRACE(f + 1);
        EXPECT_EQ(frame(), frames[f].flagged);
        EXPECT_EQ(manager->getDynamicLowDefModel(true),
                  frames[f].occluderInForce ? occluder.get() : oldOccluder.get());
        EXPECT_EQ(manager->getDynamicLowDefModel(false),
                  frames[f].nonOccluderInForce ? nonOccluder.get() : old.get());
        // The second uploader only gets what the first left: nothing before the third frame.
        EXPECT_EQ(nonOccluder->VBuffer->hasGPUData(), f >= 2 || frames[f].nonOccluderInForce) << f;
    }
    // An uploader lets go of its geometry once the model has been taken over.
    EXPECT_EQ(manager->getDynamicLowDefUploader(true).getGeometry(), nullptr);
    EXPECT_EQ(manager->getDynamicLowDefUploader(false).getGeometry(), nullptr);
    // The GPU copy equals the CPU bytes (a sample every 4 KiB and the last one).
    std::vector<unsigned char> back(20u << 20);
    glBindBuffer(GL_ARRAY_BUFFER, occluder->VBuffer->getBindable()->getCurrentIdentifier()->glName);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(back.size()), back.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(std::memcmp(back.data(), occluder->VBuffer->GetData(), back.size()), 0);

    // Both null: both released at once, the scene flagged.
    EXPECT_FALSE(frame());
    // Null models need no upload, so the release takes effect inside this call. Just the scene's
    // flag has to wait for the next frame.
    manager->updateDynamicLowDef(nullptr, nullptr);
    EXPECT_EQ(manager->getDynamicLowDefModel(true), nullptr);
    EXPECT_EQ(manager->getDynamicLowDefModel(false), nullptr);
    EXPECT_TRUE(manager->hasChanged());
    EXPECT_TRUE(frame());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Support needs the vertex array extension, an extension for instanced drawing, one for instanced
// arrays, and a major version of at least 3. The ARB and the EXT pair are both accepted.
TEST_F(GeometryManagerFrame, InstancingProbe) {
    struct Case {
        std::vector<std::string> extensions;
        int major, minor;
        bool expected;
    };
    const std::string vao = "GL_ARB_vertex_array_object";
    const Case cases[] = {
        {{vao, "GL_EXT_draw_instanced", "GL_EXT_instanced_arrays"}, 3, 0, true},
        {{vao, "GL_EXT_draw_instanced", "GL_EXT_instanced_arrays"}, 2, 1, false},
        {{vao, "GL_ARB_draw_instanced", "GL_ARB_instanced_arrays"}, 4, 5, true},
        {{"GL_EXT_draw_instanced", "GL_EXT_instanced_arrays"}, 4, 5, false},
        {{vao, "GL_ARB_instanced_arrays"}, 4, 5, false},
        {{vao, "GL_ARB_draw_instanced"}, 4, 5, false},
        {{vao, "GL_ARB_draw_instanced", "GL_ARB_instanced_arrays"}, 5, 0, true},
    };
    kxtest::LogCapture log;
    // Debug lines are switched on so that the empty log after the loop really shows that nothing
    // was reported.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    for (const Case& c : cases) {
        kx::kxGLConfiguration configuration;
        configuration.mExtensions = c.extensions;
        configuration.mMajorVersion = c.major;
        configuration.mMinorVersion = c.minor;
        EXPECT_EQ(zqGeometryManager::IsHardwareInstancingSupported(configuration), c.expected)
            << c.major << "." << c.minor << " " << c.extensions.size();
    }
    EXPECT_TRUE(log.lines().empty());  // a refusal by extension or version logs nothing

    // Missing entry points: false, with one line naming them in order.
    kx::kxGLConfiguration configuration;
    configuration.mExtensions = {vao, "GL_ARB_draw_instanced", "GL_ARB_instanced_arrays"};
    configuration.mMajorVersion = 3;
    // GLEW keeps its entry points in global variables. They are saved here and put back right
    // after the probe, before any expectation runs, because later tests call them.
    const auto bind = __glewBindVertexArray;
    const auto divisor = __glewVertexAttribDivisor;
    __glewBindVertexArray = nullptr;
    __glewVertexAttribDivisor = nullptr;
    const bool answer = zqGeometryManager::IsHardwareInstancingSupported(configuration);
    __glewBindVertexArray = bind;
    __glewVertexAttribDivisor = divisor;
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    EXPECT_FALSE(answer);
    const std::vector<std::string> lines = log.lines();
    // Looks for the line instead of comparing the whole log, so other debug output does not
    // matter. The names appear in the order bind, divisor.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "DEBUG:Missing function pointers ( glBindVertexArray glVertexAttribDivisor ) for hardware "
                  "instancing"),
        lines.end())
        << (lines.empty() ? "" : lines.back());

    // The renderer's own configuration (Mesa's software renderer offers instancing).
    EXPECT_TRUE(zqGeometryManager::IsHardwareInstancingSupported(*renderer->getGLConfiguration()));
}

TEST_F(GeometryManagerFrame, InstancingFlagsFollowTheRenderer) {
    // Capture starts after SetUp, so the line logged by the fixture's own manager is not part of
    // the expected list.
    kxtest::LogCapture log;
    {
        zqGeometryManager supported(table, 0);
        EXPECT_TRUE(supported.isHardwareInstancingSupported());
        EXPECT_TRUE(supported.isHardwareInstancingEnabled());
        // Instancing is already on, so this call logs nothing, and neither does the second switch
        // to false. A line is written only when the value changes, which leaves one "disable" and
        // one "enable".
        supported.setHardwareInstancingEnabled(true);
        supported.setHardwareInstancingEnabled(false);
        supported.setHardwareInstancingEnabled(false);
        EXPECT_FALSE(supported.isHardwareInstancingEnabled());
        supported.setHardwareInstancingEnabled(true);
        EXPECT_TRUE(supported.isHardwareInstancingEnabled());
    }
    // A manager created without a renderer reports no support, and a request to enable instancing
    // is then ignored without a log line.
    kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    {
        zqGeometryManager unsupported(table, 0);
        EXPECT_FALSE(unsupported.isHardwareInstancingSupported());
        unsupported.setHardwareInstancingEnabled(true);
        EXPECT_FALSE(unsupported.isHardwareInstancingEnabled());
    }
    // Put back because the fixture's manager and TearDown still expect the renderer to be
    // installed.
    kx::kxRendererInterface::SetHardwareRenderer(renderer.get());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO:Geometry hardware instancing is supported",
                                                     "INFO:Geometry hardware instancing is disable",
                                                     "INFO:Geometry hardware instancing is enable",
                                                     "INFO:Geometry hardware instancing is not supported"}));
}

TEST_F(GeometryManagerFrame, PerInstanceBuffersAndVertexArrays) {
    setInstances(1, instances({7, 3, 12}));
    load(1);
    // The public getter returns a const record, while binding fills in the set's vertex arrays and
    // instance buffers.
    zqGeometryManager::InstanceSet& set =
        *const_cast<zqGeometryManager::SourceModelGeometry*>(manager->getSourceModel(1))->directInstances;
    // The geometry buffers are uploaded first, so that they have GL names for the vertex array
    // object to refer to.
    ASSERT_TRUE(renderer->loadGPUData(vertices.get(), true));
    ASSERT_TRUE(renderer->loadGPUData(indices.get(), true));
    kx::kxShader shader("instanced");
    // A location of -1 means that the shader does not use the attribute. The ones set below are
    // position at entry 0, fog at 5 and texture units 1 to 4 at entries 9 to 12.
    std::fill(std::begin(shader.attribLocations), std::end(shader.attribLocations), -1);
    std::fill(std::begin(shader.attribConversionKinds), std::end(shader.attribConversionKinds), 2);
    shader.attribLocations[0] = 0;  // position
    for (int unit = 1; unit <= 4; ++unit) shader.attribLocations[8 + unit] = unit;
    shader.attribLocations[5] = 5;  // fog
    // The last argument selects the variant: false fills slot 0 and leaves slot 1 empty.
    set.bindInstancedVertexArray(vertices, indices, &shader, renderer.get(), false);
    ASSERT_NE(set.vertexArrays[0], 0u);
    ASSERT_TRUE(set.instanceBuffers[0]);
    EXPECT_EQ(set.vertexArrays[1], 0u);
    const unsigned vao = set.vertexArrays[0];
    set.bindInstancedVertexArray(vertices, indices, &shader, renderer.get(), false);
    EXPECT_EQ(set.vertexArrays[0], vao);  // built once

    // The per-instance buffer: per instance, units 1 to 4 the first three entries of rows 0 to 3,
    // fog the id.
    kx::kxVertexBuffer& perInstance = *set.instanceBuffers[0];
    const kx::kxAttributes& layout = perInstance.GetAttributes();
    ASSERT_EQ(perInstance.GetVertexQuantity(), 3);
    // Four units of three floats plus one fog float are 13 floats, or 52 bytes.
    ASSERT_EQ(layout.GetVertexSize(), 52);
    const unsigned name = perInstance.getBindable()->getCurrentIdentifier()->glName;
    std::vector<float> back(13 * 3);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(back.size() * 4), back.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const int ids[3] = {7, 3, 12};
    const Wm4::Matrix4<float>* matrices = set.instances.getMatrices();
    for (int i = 0; i < 3; ++i) {
        const float* vertex = back.data() + 13 * i;
        for (int unit = 1; unit <= 4; ++unit) {
            ASSERT_EQ(layout.GetTCoordChannels(unit), 3);
            for (int c = 0; c < 3; ++c) {
                // Checked against the stored matrix and then against the formula used to fill it.
                // The first instance has id 7, so unit 2, component 1 is 700 + 4 + 1 = 705. The
                // fourth entry of a row is not carried.
                EXPECT_EQ(vertex[layout.GetTCoordOffset(unit) / 4 + c], matrices[i](unit - 1, c))
                    << i << unit << c;
                EXPECT_EQ(vertex[layout.GetTCoordOffset(unit) / 4 + c],
                          float(100 * ids[i] + 4 * (unit - 1) + c));
            }
        }
        EXPECT_EQ(vertex[layout.GetFogOffset() / 4], float(ids[i]));
    }

    // The vertex array object: geometry at divisor 0, instances at divisor 1, the index buffer.
    GLint bound = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    // Binding builds the object but leaves none bound, so later GL calls do not alter it by
    // accident.
    EXPECT_EQ(bound, 0);
    glBindVertexArray(vao);
    const unsigned geometryName = vertices->getBindable()->getCurrentIdentifier()->glName;
    struct Attribute {
        GLuint index;
        GLint size, divisor;
        unsigned buffer;
    };
    // Divisor 0 advances an attribute per vertex and divisor 1 per instance, so position reads
    // from the geometry buffer and the other five attributes from the per-instance buffer.
    const Attribute attributes[] = {{0, 3, 0, geometryName}, {1, 3, 1, name}, {2, 3, 1, name},
                                    {3, 3, 1, name},         {4, 3, 1, name}, {5, 1, 1, name}};
    for (const Attribute& a : attributes) {
        GLint enabled = 0, size = 0, divisor = -1, buffer = 0;
        glGetVertexAttribiv(a.index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        glGetVertexAttribiv(a.index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        glGetVertexAttribiv(a.index, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
        glGetVertexAttribiv(a.index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        EXPECT_EQ(enabled, 1) << a.index;
        EXPECT_EQ(size, a.size) << a.index;
        EXPECT_EQ(divisor, a.divisor) << a.index;
        EXPECT_EQ(unsigned(buffer), a.buffer) << a.index;
    }
    GLint elements = 0;
    // The index buffer binding is part of the vertex array object's state, so it has to be read
    // while that object is still bound.
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    EXPECT_EQ(unsigned(elements), indices->getBindable()->getCurrentIdentifier()->glName);
    glBindVertexArray(0);

    // The feature variant has its own buffer and vertex array object; a change of the record
    // releases both variants; a set without instances builds nothing.
    set.bindInstancedVertexArray(vertices, indices, &shader, renderer.get(), true);
    ASSERT_NE(set.vertexArrays[1], 0u);
    EXPECT_NE(set.instanceBuffers[1].get(), set.instanceBuffers[0].get());
    // Loading replaces the record's geometry, which the vertex arrays refer to, so both variants
    // are dropped. The instance set itself stays, which keeps the reference valid.
    load(1);
    EXPECT_EQ(set.vertexArrays[0], 0u);
    EXPECT_EQ(set.vertexArrays[1], 0u);
    EXPECT_FALSE(set.instanceBuffers[0]);
    EXPECT_FALSE(set.instanceBuffers[1]);
    // GL no longer knows the name, so the object was deleted and not merely forgotten.
    EXPECT_EQ(glIsVertexArray(vao), GL_FALSE);
    zqGeometryManager::InstanceSet empty;
    empty.bindInstancedVertexArray(vertices, indices, &shader, renderer.get(), false);
    EXPECT_EQ(empty.vertexArrays[0], 0u);
    EXPECT_FALSE(empty.instanceBuffers[0]);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// While rendering is incremental, an unload leaves bit 64 on, so the table can drift from what is
// drawable. Leaving that mode through the resync call rebuilds the bit from the drawable records.
TEST_F(GeometryManagerFrame, DrawMarksAndHideLowDefResync) {
    setInstances(1, instances({1, 2}), instances({3}));
    load(1);
    setInstances(2, instances({4, 5}));
    load(2);
    manager->setIncrementalHDRendering(true);
    manager->setSourceModelGeometry(2, nullptr, nullptr, nullptr, nullptr, zq::CullAuto, false);  // unloaded
    EXPECT_EQ(table.getState(4), 96);  // left on while incremental
    // No instance has id 9, so its bit can only disappear if the resync clears the whole table
    // before marking the drawable ids again.
    table.setState(std::vector<int>{9}, zq::zqVisualStateTable::ST_HIDELOWDEF);
    // Consumed here so that the flags read after the resync are the ones it raised.
    manager->setGeometryUpdateFlagsConsumed();
    manager->setIncrementalHDRenderingAndResyncHideLowDefState(false);
    EXPECT_FALSE(manager->isIncrementalHDRendering());
    for (int id : {1, 2, 3}) EXPECT_EQ(table.getState(id), 96) << id;
    // Ids 4 and 5 belong to the unloaded model, and 0 and 60 are the two ends of the table.
    for (int id : {4, 5, 9, 0, 60}) EXPECT_EQ(table.getState(id), 32) << id;
    EXPECT_EQ(manager->getGeometryUpdateFlags(), 7);

    auto* record = const_cast<zqGeometryManager::SourceModelGeometry*>(manager->getSourceModel(1));
    // Nothing is drawn in this test, so the marks are set by hand, one in each set and of a
    // different kind.
    record->directInstances->drawnOnce = 1;
    record->mirroredInstances->featuresDrawnOnce = 1;
    // Turning the mode on also clears earlier marks, so that each model gets drawn once from this
    // point.
    manager->setDrawSourceModelOnlyOnce(true);
    EXPECT_TRUE(manager->isDrawSourceModelOnlyOnce());
    EXPECT_EQ(record->directInstances->drawnOnce, 0);
    EXPECT_EQ(record->mirroredInstances->featuresDrawnOnce, 0);
    record->directInstances->featuresDrawnOnce = 1;
    // Clears the marks but leaves the mode on, as the last check shows.
    manager->resetDrawSourceModelOnlyOnceFlags();
    EXPECT_EQ(record->directInstances->featuresDrawnOnce, 0);
    EXPECT_TRUE(manager->isDrawSourceModelOnlyOnce());
}

}  // namespace
