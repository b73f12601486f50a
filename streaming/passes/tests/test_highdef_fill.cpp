// The high-definition fill on source models built here: two instances of a square (7 direct, 300
// mirrored) seen by an orthographic camera, decoded from the identifier layer by the G-buffer
// convention, in both drawing paths; the layer rules, the face rules of the cull modes, the
// instance hook, the feature copy into the third layer only, feature lines hidden by the surface in
// front of them (their own part's too), the cut-plane edges over
// "OUT_TEXTURE", the variant keys and the bad inputs.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "StreamingPassFixture.h"
#include "kxSceneGraph/kxCutPlane.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/kxGPURequests.h"
#include "rendering/shaders/kxShader.h"
#include "streaming/loader/zqFeatureLines.h"
#include "streaming/passes/tqCreateGBufferPass.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"

namespace {

using Mode = zq::zqFillGBufferHighDefPass::Mode;
// The camera sees x and y from -1 to 1, so a pixel is 2 / 64 = 0.03125 units wide; the pixel
// counts expected below follow from that.
constexpr int kSize = 64;

// Records the hook's calls.
class RecordingPass : public zq::zqFillGBufferHighDefPass {
public:
    using zq::zqFillGBufferHighDefPass::zqFillGBufferHighDefPass;
    struct Call {
        std::vector<int> ids;
        bool loadingError;
    };
    std::vector<Call> calls;

protected:
    void onDrawInstances(const int* ids, unsigned int count, bool loadingError) override {
        // The identifiers are copied, so the record doesn't depend on how long the caller's array
        // lives.
        calls.push_back({std::vector<int>(ids, ids + count), loadingError});
    }
};

// Paints "OUT_TEXTURE" white: the lit image the edges are drawn over.
class OutTexturePass : public kx::kxOpenGLPass {
public:
    OutTexturePass() : kx::kxOpenGLPass("out"), target(new kx::FrameBufferObject(false)) {
        // The target is held through a raw pointer, so the pass takes a reference here and gives
        // it back in the destructor.
        target->IncrementReferences();
        kx::FBODescriptor d(0, 0, kx::TT_Texture2D);
        kx::FBOColorDescriptor colour(kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_RGBA16F),
                                      kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_FLOAT),
                                      kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
        colour.lockName = "OUT_TEXTURE";
        d.editColorDescriptors().push_back(colour);
        d.setDepthDescriptor(kx::FBOColorDescriptor(
            kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_DEPTH_COMPONENT24),
            kx::TextureExternalFormat(GL_DEPTH_COMPONENT), kx::TextureType(GL_UNSIGNED_BYTE),
            kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
        target->setDescriptor(d);
    }
    ~OutTexturePass() override { target->DecrementReferences(); }
    void run() override {
        target->setDescriptorTextureSize(kSize, kSize);
        target->setClearColor(Wm4::ColorRGBA(1, 1, 1, 1));
        // Nothing is drawn: the clear at the start of the capture does the painting, in every run,
        // so edges of an earlier frame don't remain.
        target->beginCapture(true, GL_COLOR_BUFFER_BIT);
        target->endCapture();
    }
    kx::FrameBufferObject* target;
};

// A square of half size 0.4 in the z = 0 plane, counter-clockwise seen from +z, normal +z,
// material 9; its four sides as feature lines with flag byte flag.
struct Square {
    // Triangles and feature lines have vertex layouts and index buffers of their own; the feature
    // pair may be replaced or left null when the geometry is handed to the manager.
    kx::kxPointer<kx::kxVertexBuffer> vb;
    kx::kxPointer<kx::kxIndexBuffer> ib;
    kx::kxPointer<kx::kxVertexBuffer> featureVb;
    kx::kxPointer<kx::kxIndexBuffer> featureIb;
};

Square MakeSquare(kx::kxGLRenderer& renderer, uint8_t flag) {
    Square s;
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    // One float in texture coordinate set 0 carries the material.
    layout.SetTCoordChannels(0, 1);
    s.vb = new kx::kxVertexBuffer(layout, 4);
    const float corners[4][2] = {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {-0.4f, 0.4f}};
    for (int v = 0; v < 4; ++v) {
        s.vb->Position3(v) = Wm4::Vector3<float>(corners[v][0], corners[v][1], 0.0f);
        s.vb->Normal3(v) = Wm4::Vector3<float>(0, 0, 1);
        const float material = 9.0f;
        // The slot is found by bytes: vertex v starts at v * GetVertexSize(), and the material
        // lies GetTCoordOffset(0) further on.
        std::memcpy(s.vb->GetData() + size_t(v) * layout.GetVertexSize() + layout.GetTCoordOffset(0),
                    &material, 4);
    }
    s.ib = new kx::kxIndexBuffer(6, kx::kxIndexBuffer::IBT_32BIT);
    // Both triangles run counter-clockwise; the test of the cull modes relies on it.
    const uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(s.ib->GetRawData(), triangles, sizeof(triangles));
    const kx::kxAttributes lines = zqLoader::featureLineLayout();
    s.featureVb = new kx::kxVertexBuffer(lines, 8);
    std::memset(s.featureVb->GetData(), 0, size_t(8) * lines.GetVertexSize());
    for (int e = 0; e < 4; ++e) {
        for (int end = 0; end < 2; ++end) {
            // Side e uses vertices 2e and 2e + 1 and runs from corner e to the next; for e = 3
            // these are vertices 6 and 7 and the corners 3 and 0, the remainder closing the
            // outline.
            const int v = 2 * e + end, corner = (e + end) % 4;
            // Drawn in to 0.95 * 0.4 = 0.38, the lines lie on the square's surface instead of on
            // its rim, where rasterisation could put a line pixel beside the surface.
            s.featureVb->Position3(v) =
                Wm4::Vector3<float>(corners[corner][0] * 0.95f, corners[corner][1] * 0.95f, 0);
            unsigned char* vertex = s.featureVb->GetData() + size_t(v) * lines.GetVertexSize();
            vertex[lines.GetUserOffset(kx::kxAttributes::UC_UINT8, 0)] = flag;
            vertex[lines.GetUserOffset(kx::kxAttributes::UC_UINT8, 1)] = 1;
        }
    }
    s.featureIb = new kx::kxIndexBuffer(8, kx::kxIndexBuffer::IBT_32BIT);
    for (uint32_t i = 0; i < 8; ++i) s.featureIb->GetData()[i] = i;
    renderer.loadGPUData(s.vb.get(), true);
    renderer.loadGPUData(s.ib.get(), true);
    renderer.loadGPUData(s.featureVb.get(), true);
    renderer.loadGPUData(s.featureIb.get(), true);
    return s;
}

// Row-vector placement: x scaled by sx, then moved by (tx, ty).
Wm4::Matrix4<float> Placement(float sx, float tx, float ty) {
    // The constructor argument true means a zero matrix, so the diagonal has to be written in
    // full. The translation sits in the last row. A negative sx mirrors the square and turns its
    // winding round.
    Wm4::Matrix4<float> m(true);
    m(0, 0) = sx;
    m(1, 1) = 1.0f;
    m(2, 2) = 1.0f;
    m(3, 3) = 1.0f;
    m(3, 0) = tx;
    m(3, 1) = ty;
    return m;
}

std::unique_ptr<zq::zqGeometryManager::InstancesOfSourceModel> Instances(
    const std::vector<int>& ids, const std::vector<Wm4::Matrix4<float>>& m) {
    std::vector<Wm4::Sphere3<float>> spheres;
    for (const Wm4::Matrix4<float>& placement : m) {
        // The radius must enclose the square: its half diagonal is 0.4 * 1.414 = 0.566, and no
        // placement used here enlarges it.
        spheres.emplace_back(Wm4::Vector3<float>(placement(3, 0), placement(3, 1), 0.0f), 0.6f);
    }
    return std::make_unique<zq::zqGeometryManager::InstancesOfSourceModel>(m, ids, spheres);
}

// Fixture around one square: loadPair() or a test hands geometry and instances to the manager,
// build() starts a pipeline with the G-buffer, add() appends the fills, frame() runs the updates
// and one engine frame, and idAt() and materialAt() decode what arrived in the G-buffer.
// Identifier 0 means background.
class HighDefFillTest : public zqtest::StreamingPassTest {
protected:
    void SetUp() override {
        zqtest::StreamingPassTest::SetUp();
        if (HasFatalFailure()) return;
        scene = new kx::kxScene();
        cameraNode = new kx::kxCameraNode(new kx::kxCamera());
        cameraNode->getCamera()->setFrame(Wm4::Vector3<float>(0, 0, 10), Wm4::Vector3<float>(0, 0, -1),
                                          Wm4::Vector3<float>(0, 1, 0));
        cameraNode->getCamera()->setOrthographic(1.0f, 1.0f, 1.0f, 20.0f);
        table->initializeVisualStateTable(400);
        ASSERT_TRUE(manager->allocateSourceModels(4, 10));
        square = MakeSquare(*engine->getRenderer(), 1);
    }
    // Source model 1: instance 7 at x = -0.5 and instance 300 mirrored at x = +0.5.
    void loadPair(zq::CullMode cull) {
        manager->setSourceModelGeometry(1, square.vb.get(), square.ib.get(), square.featureVb.get(),
                                        square.featureIb.get(), cull, false);
        // The squares cover x from -0.9 to -0.1 and from 0.1 to 0.9, leaving a gap around x = 0.
        // Mirrored instances are a separate argument, since their winding is reversed.
        auto direct = Instances({7}, {Placement(1, -0.5f, 0)});
        auto mirrored = Instances({300}, {Placement(-1, 0.5f, 0)});
        manager->setSourceModelGeometryInstances(1, direct, mirrored);
    }
    kx::kxPipeline* build(bool extended) {
        kx::kxPipeline* pipeline = prepare(scene.get(), cameraNode.get(), kSize);
        gbuffer = new tq::CreateGBufferPass("gbuffer");
        gbuffer->setFormat(zqtest::StreamingGBufferFormat(extended));
        // Clearing in each frame keeps instances drawn earlier from showing through when a state
        // change removes them.
        gbuffer->setClear(true);
        pipeline->addPass(gbuffer);
        return pipeline;
    }
    RecordingPass* add(kx::kxPipeline* pipeline, const std::string& name, Mode mode, bool ghost = false) {
        RecordingPass* pass = new RecordingPass(name, *manager, *table, mode);
        pass->enableGhost(ghost);
        pipeline->addPass(pass);
        return pass;
    }
    void frame() {
        // State table first, then the manager, then the engine: states changed by a test have to
        // reach the manager's lists before the passes draw from them.
        table->updateController(nullptr);
        manager->updateController(engine->getPassContext());
        ASSERT_TRUE(engine->updateEngine());
    }
    int idAt(float x, float y) {
        const std::vector<float> texels = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(1));
        // x = -0.5 gives column 0.25 * 64 = 16, and y = 0 gives row 32. Coordinates must stay
        // below 1, since 1 would give index 64.
        const int px = int((x + 1.0f) * 0.5f * kSize), py = int((y + 1.0f) * 0.5f * kSize);
        const size_t i = (size_t(py) * kSize + size_t(px)) * 4;
        // -1 stands for a readback that is missing or too small, apart from 0 for background.
        if (texels.size() <= i + 2) return -1;
        double id = 0, scale = 1;
        // Each channel holds one base 2048 digit as a float. Adding 0.4 before the floor absorbs
        // small errors: 6.7 and 7.3 both give 7. Identifier 300 is 300, 0, 0.
        for (int k = 0; k < 3; ++k, scale *= 2048) id += std::floor(texels[i + k] + 0.4) * scale;
        return int(id);
    }
    // Material id of the pixel: digit 0 in the normal layer's alpha, digit 1 in the id layer's.
    int materialAt(float x, float y) {
        const std::vector<float> normals = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(0));
        const std::vector<float> ids = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(1));
        const int px = int((x + 1.0f) * 0.5f * kSize), py = int((y + 1.0f) * 0.5f * kSize);
        const size_t i = (size_t(py) * kSize + size_t(px)) * 4 + 3;
        if (normals.size() <= i || ids.size() <= i) return -1;
        return int(std::floor(normals[i] + 0.4) + 2048.0 * std::floor(ids[i] + 0.4));
    }

    kx::kxPointer<kx::kxScene> scene;
    kx::kxPointer<kx::kxCameraNode> cameraNode;
    tq::CreateGBufferPass* gbuffer = nullptr;
    Square square;
};

TEST_F(HighDefFillTest, BothPathsDecodeTheInstancesAndTheLayerRules) {
    loadPair(zq::CullNone);
    kx::kxPipeline* pipeline = build(false);
    RecordingPass* opaque = add(pipeline, "opaque", Mode::GBuffer);
    RecordingPass* ghost = add(pipeline, "ghost", Mode::GBuffer, true);
    // Both fills write the same G-buffer, so each gets a configuration of its own; run together,
    // the two layers could not be told apart in the result.
    pipeline->setConfiguration("opaque", {"gbuffer", "opaque"});
    pipeline->setConfiguration("ghost", {"gbuffer", "ghost"});
    ASSERT_TRUE(manager->isHardwareInstancingSupported());
    for (bool instancing : {true, false}) {
        SCOPED_TRACE(instancing ? "hardware instancing" : "per instance");
        manager->setHardwareInstancingEnabled(instancing);
        table->resetStateForAll(0xFF);
        ASSERT_TRUE(pipeline->activateConfiguration("opaque", true));
        frame();
        EXPECT_EQ(idAt(-0.5f, 0.0f), 7);
        EXPECT_EQ(idAt(0.5f, 0.0f), 300);
        EXPECT_EQ(idAt(-0.95f, 0.95f), 0);
        EXPECT_EQ(idAt(0.0f, 0.0f), 0);
        // Hidden 7 leaves 300.
        table->setState({7}, 1);
        frame();
        EXPECT_EQ(idAt(-0.5f, 0.0f), 0);
        EXPECT_EQ(idAt(0.5f, 0.0f), 300);
        // 300 transparent: the opaque layer lists 7 only, the ghost layer the complement.
        table->resetState({7}, 1);
        table->setState({300}, 4);
        // Cleared right before the frame so that the record holds this frame's calls only.
        opaque->calls.clear();
        frame();
        EXPECT_EQ(idAt(-0.5f, 0.0f), 7);
        EXPECT_EQ(idAt(0.5f, 0.0f), 0);
        ASSERT_EQ(opaque->calls.size(), 1u);
        EXPECT_EQ(opaque->calls[0].ids, std::vector<int>({7}));
        ASSERT_TRUE(pipeline->activateConfiguration("ghost", true));
        ghost->calls.clear();
        frame();
        EXPECT_EQ(idAt(-0.5f, 0.0f), 0);
        EXPECT_EQ(idAt(0.5f, 0.0f), 300);
        ASSERT_EQ(ghost->calls.size(), 1u);
        EXPECT_EQ(ghost->calls[0].ids, std::vector<int>({300}));
        // Selected and ghosted: the opaque layer's.
        table->setState({300}, 2);
        ghost->calls.clear();
        frame();
        EXPECT_EQ(idAt(0.5f, 0.0f), 0);
        EXPECT_TRUE(ghost->calls.empty());
        table->resetState({300}, 6);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The vertices' material (9) reaches the G-buffer only for items with the vertex-material bit;
// the others get material 0.
TEST_F(HighDefFillTest, TheVertexMaterialOnlyWithTheVertexMaterialBit) {
    loadPair(zq::CullNone);
    kx::kxPipeline* pipeline = build(false);
    add(pipeline, "opaque", Mode::GBuffer);
    struct Case {
        uint8_t state7, state300;
        int material7, material300;
    };
    // 32 is the vertex-material bit and 2 the selection bit. The mixed rows show that the choice
    // is made per instance, not per source model, and that another bit beside 32 doesn't disturb
    // it.
    const Case cases[] = {{32, 32, 9, 9}, {32, 0, 9, 0}, {0, 32 | 2, 0, 9}, {0, 0, 0, 0}};
    for (bool instancing : {true, false}) {
        manager->setHardwareInstancingEnabled(instancing);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (instancing ? "instanced" : "per instance") << ", states "
                                            << int(c.state7) << " and " << int(c.state300));
            // The mask 0xFF replaces the whole state byte, so nothing carries over from the
            // previous row.
            table->updateState({7}, 0xFF, c.state7);
            table->updateState({300}, 0xFF, c.state300);
            frame();
            EXPECT_EQ(idAt(-0.5f, 0.0f), 7);
            EXPECT_EQ(idAt(0.5f, 0.0f), 300);
            EXPECT_EQ(materialAt(-0.5f, 0.0f), c.material7);
            EXPECT_EQ(materialAt(0.5f, 0.0f), c.material300);
        }
    }
}

TEST_F(HighDefFillTest, CullModesChooseTheFrontFaces) {
    kx::kxPipeline* pipeline = build(false);
    add(pipeline, "opaque", Mode::GBuffer);
    struct Case {
        zq::CullMode cull;
        bool shown;
    };
    // The square is counter-clockwise: mode 2 (direct CCW, mirrored CW) shows both, mode 1 neither.
    for (const Case& c : {Case{zq::CullCounterClockwise, true}, Case{zq::CullClockwise, false}}) {
        for (bool instancing : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "cull mode " << int(c.cull) << (instancing ? " instanced" : ""));
            manager->setHardwareInstancingEnabled(instancing);
            // The cull mode is set with the source model's geometry, so the pair is loaded again
            // for each case. Mirroring reverses the winding of 300, so the fill has to swap the
            // front face for it, or one of the two would vanish in mode 2.
            loadPair(c.cull);
            frame();
            EXPECT_EQ(idAt(-0.5f, 0.0f), c.shown ? 7 : 0);
            EXPECT_EQ(idAt(0.5f, 0.0f), c.shown ? 300 : 0);
            GLint front = 0;
            // Front face and culling are global GL state; both must be back at their initial
            // values after the frame.
            glGetIntegerv(GL_FRONT_FACE, &front);
            EXPECT_EQ(front, GLint(GL_CCW));
            EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        }
    }
}

TEST_F(HighDefFillTest, HookStatisticsAndLoadingErrors) {
    // Ten instances on a row, of which 4 opaque; source model 2 failed to load with 3 instances.
    std::vector<int> ids;
    std::vector<Wm4::Matrix4<float>> placements;
    for (int i = 0; i < 10; ++i) {
        ids.push_back(20 + i);
        // Scaled to a half width of 0.04 and spaced 0.2 apart, the instances don't touch; the
        // first is centred at x = -0.9, the last at 0.9.
        placements.push_back(Placement(0.1f, -0.9f + 0.2f * float(i), 0.5f));
        if (i >= 4) table->setState({20 + i}, 4);
    }
    manager->setSourceModelGeometry(1, square.vb.get(), square.ib.get(), nullptr, nullptr, zq::CullNone,
                                    false);
    auto direct = Instances(ids, placements);
    // An empty pointer means that the source model has no mirrored instances.
    std::unique_ptr<zq::zqGeometryManager::InstancesOfSourceModel> none;
    manager->setSourceModelGeometryInstances(1, direct, none);
    manager->setSourceModelGeometry(2, nullptr, nullptr, nullptr, nullptr, zq::CullNone, true);
    auto failed = Instances({40, 41, 42}, {Placement(1, 0, 0), Placement(1, 0, 0), Placement(1, 0, 0)});
    manager->setSourceModelGeometryInstances(2, failed, none);
    kx::kxPipeline* pipeline = build(false);
    RecordingPass* pass = add(pipeline, "opaque", Mode::GBuffer);
    struct Case {
        bool instancing;
        uint32_t drawCalls, drawnInstances;
    };
    // Instancing submits all ten in one call although the transparent six don't show up in the
    // image, so ten instances count as drawn; per instance, the four opaque ones take a call each.
    // With two triangles in the square that is 20 against 8.
    for (const Case& c : {Case{true, 1, 10}, Case{false, 4, 4}}) {
        SCOPED_TRACE(c.instancing ? "instanced" : "per instance");
        manager->setHardwareInstancingEnabled(c.instancing);
        pass->calls.clear();
        frame();
        ASSERT_EQ(pass->calls.size(), 2u);
        // The failed source model is reported first, with all its identifiers, and adds nothing to
        // the statistics.
        EXPECT_TRUE(pass->calls[0].loadingError);
        EXPECT_EQ(pass->calls[0].ids, std::vector<int>({40, 41, 42}));
        EXPECT_FALSE(pass->calls[1].loadingError);
        EXPECT_EQ(pass->calls[1].ids, std::vector<int>({20, 21, 22, 23}));
        EXPECT_EQ(pass->getDrawCalls(), c.drawCalls);
        EXPECT_EQ(pass->getDrawnInstances(), c.drawnInstances);
        EXPECT_EQ(pass->getDrawnInstanceSets(), 1u);
        EXPECT_EQ(pass->getDrawnTriangles(), 2u * c.drawnInstances);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(idAt(-0.9f + 0.2f * float(i), 0.5f), i < 4 ? 20 + i : 0) << i;
    }
    // Draw-only-once: a second run before the marks are cleared draws nothing, reports the error.
    manager->setDrawSourceModelOnlyOnce(true);
    frame();
    // Drops the calls of the first run, so that the single call checked below comes from the
    // second.
    pass->calls.clear();
    frame();
    ASSERT_EQ(pass->calls.size(), 1u);
    EXPECT_TRUE(pass->calls[0].loadingError);
    EXPECT_EQ(pass->getDrawCalls(), 0u);
}

TEST_F(HighDefFillTest, FeaturesOnlyInBlueAndAlphaOfTheThirdLayer) {
    loadPair(zq::CullNone);
    kx::kxPipeline* pipeline = build(true);
    add(pipeline, "opaque", Mode::GBuffer);
    RecordingPass* features = add(pipeline, "features", Mode::Features);
    pipeline->setConfiguration("fill", {"gbuffer", "opaque"});
    for (bool instancing : {true, false}) {
        SCOPED_TRACE(instancing ? "instanced" : "per instance");
        manager->setHardwareInstancingEnabled(instancing);
        manager->resetDrawSourceModelOnlyOnceFlags();
        ASSERT_TRUE(pipeline->activateConfiguration("fill", true));
        frame();
        std::vector<std::vector<float>> before;
        for (unsigned long i = 0; i < 3; ++i)
            before.push_back(kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(i)));
        // Without this the G-buffer pass would wipe the opaque fill before the feature pass draws
        // over it; it is switched on again below for the next round.
        gbuffer->setClear(false);
        ASSERT_TRUE(pipeline->activateConfiguration(kx::kxPipeline::kStandardConfiguration, true));
        // Only the feature pass draws over the kept G-buffer.
        pipeline->setConfiguration("features", {"gbuffer", "features"});
        ASSERT_TRUE(pipeline->activateConfiguration("features", true));
        frame();
        gbuffer->setClear(true);
        int changedOther = 0, flagged = 0;
        for (unsigned long a = 0; a < 3; ++a) {
            const std::vector<float> after = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(a));
            ASSERT_EQ(after.size(), before[a].size());
            for (size_t i = 0; i < after.size(); ++i) {
                // Channel index i % 4: 2 is blue, the flag, and 3 is alpha. Everything else must
                // match the snapshot exactly, not within a tolerance.
                const bool featureChannel = a == 2 && (i % 4 == 2 || i % 4 == 3);
                if (!featureChannel) {
                    changedOther += after[i] != before[a][i];
                } else if (i % 4 == 2 && std::lround(after[i] * 255.0f) == 1) {
                    ++flagged;
                }
            }
        }
        EXPECT_EQ(changedOther, 0);
        // A side of 0.76 units is about 24 pixels, so the two outlines come to nearly 200; 40
        // leaves room for differences in line rasterisation.
        EXPECT_GT(flagged, 40);  // the outlines of both squares
        // The hook is called in the per-instance path but not in the instanced one. The record is
        // not cleared between the rounds, so instancing has to come first.
        EXPECT_TRUE(features->calls.empty() == instancing);
    }
}

TEST_F(HighDefFillTest, FeatureLinesBehindTheirOwnSurfaceAreHidden) {
    // The square's sides on its surface (flag 1) and its diagonal (flag 2, a crease) half a unit
    // behind it or in front of it: behind the part's own surface the diagonal is hidden.
    const kx::kxAttributes lines = zqLoader::featureLineLayout();
    kx::kxPipeline* pipeline = build(true);
    add(pipeline, "opaque", Mode::GBuffer);
    add(pipeline, "features", Mode::Features);
    manager->setHardwareInstancingEnabled(true);
    // The camera looks down from z = 10, so -0.5 is behind the surface and 0.5 in front of it.
    for (float z : {-0.5f, 0.5f}) {
        SCOPED_TRACE(z);
        kx::kxPointer<kx::kxVertexBuffer> vb = new kx::kxVertexBuffer(lines, 10);
        std::memcpy(vb->GetData(), square.featureVb->GetData(), size_t(8) * lines.GetVertexSize());
        for (int end = 0; end < 2; ++end) {
            const int v = 8 + end;
            // The diagonal ends at 0.3, short of the sides at 0.38, so no pixel belongs to both
            // counts.
            const float c = end == 0 ? -0.3f : 0.3f;
            unsigned char* vertex = vb->GetData() + size_t(v) * lines.GetVertexSize();
            // Zeroed before the position and the flags are written, or it would wipe them.
            std::memset(vertex, 0, size_t(lines.GetVertexSize()));
            vb->Position3(v) = Wm4::Vector3<float>(c, c, z);
            vertex[lines.GetUserOffset(kx::kxAttributes::UC_UINT8, 0)] = 2;
            vertex[lines.GetUserOffset(kx::kxAttributes::UC_UINT8, 1)] = 1;
        }
        kx::kxPointer<kx::kxIndexBuffer> ib = new kx::kxIndexBuffer(10, kx::kxIndexBuffer::IBT_32BIT);
        for (uint32_t i = 0; i < 10; ++i) ib->GetData()[i] = i;
        engine->getRenderer()->loadGPUData(vb.get(), true);
        engine->getRenderer()->loadGPUData(ib.get(), true);
        manager->setSourceModelGeometry(1, square.vb.get(), square.ib.get(), vb.get(), ib.get(), zq::CullNone,
                                        false);
        auto direct = Instances({7}, {Placement(1, 0, 0)});
        std::unique_ptr<zq::zqGeometryManager::InstancesOfSourceModel> none;
        manager->setSourceModelGeometryInstances(1, direct, none);
        manager->resetDrawSourceModelOnlyOnceFlags();
        frame();
        int sides = 0, diagonal = 0;
        const std::vector<float> third = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(2));
        for (size_t i = 2; i < third.size(); i += 4) {
            const long flag = std::lround(third[i] * 255.0f);
            sides += flag == 1 ? 1 : 0;
            diagonal += flag == 2 ? 1 : 0;
        }
        EXPECT_GT(sides, 40);
        if (z < 0.0f) {
            EXPECT_EQ(diagonal, 0);
        } else {
            // 0.6 units are about 19 columns, so more than 15 pixels must show the crease.
            EXPECT_GT(diagonal, 15);
        }
    }
}

TEST_F(HighDefFillTest, CutPlaneEdgesOverTheOutTexture) {
    loadPair(zq::CullNone);
    kx::kxPointer<kx::kxCutPlane> plane(new kx::kxCutPlane());
    plane->setPlaneEquation(1.0f, 0.0f, 0.0f, 0.5f);  // x = -0.5, through instance 7
    plane->setCutPlaneEnabled(true);
    scene->cutPlanes.push_back(plane);
    // The flag tells the manager to collect the cut planes again; pushing into the scene's list
    // alone raises nothing.
    scene->raiseUpdateFlags(zq::zqGeometryManager::kCutPlanesChangedFlag);
    kx::kxPipeline* pipeline = build(false);
    OutTexturePass* out = new OutTexturePass();
    // Comes before the edges: their pass has to find OUT_TEXTURE already painted white.
    pipeline->addPass(out);
    RecordingPass* edges = add(pipeline, "edges", Mode::CutPlaneEdges);
    frame();  // the manager collects the plane
    frame();
    ASSERT_TRUE(manager->hasEnabledCutPlane());
    // Edges off in the manager: the pass binds nothing.
    frame();
    EXPECT_FALSE(edges->getCutPlaneEdgesTarget()->getBoundTexture(0).isValid());
    manager->setDrawCutPlaneEdges(true);
    frame();
    const kx::TextureReference image = edges->getCutPlaneEdgesTarget()->getBoundTexture(0);
    ASSERT_TRUE(image.isValid());
    ASSERT_TRUE(out->target->getBoundTexture(0).isValid());
    // Same texture object: the edges are drawn into the lit image itself, not into a copy.
    EXPECT_EQ(image.getTextureId(), out->target->getBoundTexture(0).getTextureId());
    const std::vector<float> texels = kxtest::ReadTextureFloats(image);
    ASSERT_EQ(texels.size(), size_t(kSize) * kSize * 4);
    int dark = 0, darkAwayFromPlane = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const size_t i = (size_t(y) * kSize + size_t(x)) * 4;
            if (texels[i] > 0.5f) continue;
            ++dark;
            // Centre of pixel x in world units; the 0.05 allowed around the plane is 1.6 pixels.
            const float wx = (float(x) + 0.5f) / kSize * 2.0f - 1.0f;
            darkAwayFromPlane += std::fabs(wx + 0.5f) > 0.05f;
        }
    }
    // The cut through instance 7 is 0.8 high, about 25 pixels. Instance 300 isn't touched by the
    // plane, so a dark pixel there would count as away from it.
    EXPECT_GT(dark, 10);
    EXPECT_EQ(darkAwayFromPlane, 0);
}

TEST_F(HighDefFillTest, VariantKeysAndBadInputs) {
    kx::kxPipeline* pipeline = build(true);
    RecordingPass* pass = add(pipeline, "opaque", Mode::GBuffer);
    RecordingPass* edges = add(pipeline, "edges", Mode::CutPlaneEdges);
    frame();
    // The format is kept by the manager and takes part in the choice of the variant, so it is set
    // before the request and put back to 0 below.
    manager->setGeometryFormat(2);
    kx::kxShader* extended = pass->getShaderHighDef(true, false, false, false, true);
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(pass->getCachedVariant(162), extended);
    EXPECT_EQ(extended->getShaderName(), "zqGBufferHighDef_instancing_optimizedVBO_gbuffer_extended");
    EXPECT_TRUE(glIsProgram(extended->getProgramId()));
    // A repeated request must come from the cache, not compile a second program.
    EXPECT_EQ(pass->getShaderHighDef(true, false, false, false, true), extended);
    manager->setGeometryFormat(0);
    kx::kxShader* grouped = edges->getShaderHighDef(false, false, true, true, false);
    ASSERT_NE(grouped, nullptr);
    EXPECT_EQ(edges->getCachedVariant(25), grouped);
    EXPECT_TRUE(glIsProgram(grouped->getProgramId()));

    // Every other variant of the pass's modes links.
    for (Mode mode : {Mode::GBuffer, Mode::Features}) {
        RecordingPass probe("probe", *manager, *table, mode);
        // The probe is in no pipeline, so it has to be given the context by hand before it can
        // build shaders.
        probe.setCurrentContext(engine->getPassContext());
        for (unsigned bits = 0; bits < 32; ++bits) {
            // Five flags make 32 combinations. The fourth is passed only together with the third,
            // so the 8 values with bit 8 but not bit 4 repeat others and 24 distinct variants
            // remain.
            kx::kxShader* variant =
                probe.getShaderHighDef(bits & 1, bits & 2, bits & 4, (bits & 4) && (bits & 8), bits & 16);
            ASSERT_NE(variant, nullptr);
            EXPECT_TRUE(glIsProgram(variant->getProgramId())) << variant->getShaderName();
        }
    }
}

TEST_F(HighDefFillTest, NoGBufferDescriptionOrProgramDrawsNothing) {
    loadPair(zq::CullNone);
    kxtest::LogCapture log;
    // Without the G-buffer pass the description is unresolved: a compile error, nothing bound.
    kx::kxPipeline* pipeline = prepare(scene.get(), cameraNode.get(), kSize);
    RecordingPass* pass = add(pipeline, "alone", Mode::GBuffer);
    const auto start = std::chrono::steady_clock::now();
    frame();
    EXPECT_FALSE(pipeline->getCompileErrors().empty());
    EXPECT_FALSE(pass->getGBufferTarget()->getBoundTexture(0).isValid());
    // The generous limit catches a pass that keeps retrying or waiting instead of giving up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
