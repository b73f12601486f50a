// Scene, camera, renderable fields, texture states, the pass pipeline and the engine frame loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxTextureState.h"

namespace {

// Each matrix times its inverse must give the identity, which would not reveal a view that is
// consistently turned the wrong way. The point traced at the end settles the direction: the eye is
// at (1, 2, 3) and looks along y.
TEST(SceneDrawing, CameraViewAndProjectionInvertTheirInverses) {
    kx::kxCamera camera;
    camera.setFrame(Wm4::Vector3<float>(1, 2, 3), Wm4::Vector3<float>(0, 1, 0), Wm4::Vector3<float>(0, 0, 1));
    camera.setPerspective(60.0f, 1.5f, 0.5f, 100.0f);
    const Wm4::Matrix4<float> view = camera.getViewMatrix() * camera.getInverseViewMatrix();
    const Wm4::Matrix4<float> projection = camera.getProjectionMatrix() * camera.getInverseProjectionMatrix();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(view(r, c), r == c ? 1.0f : 0.0f, 1e-5f);
            EXPECT_NEAR(projection(r, c), r == c ? 1.0f : 0.0f, 1e-5f);
        }
    }
    // The eye maps to the view origin; a point ahead to negative z.
    const float point[4] = {1, 12, 3, 1};
    // The point is multiplied as a row vector, so the translation sits in the last row and is
    // picked up through the 1 in point[3]. From the eye to (1, 12, 3) is (0, 10, 0), ten units
    // straight ahead, hence x = 0 and z = -10.
    float ahead[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            ahead[c] += point[r] * camera.getViewMatrix()(r, c);
        }
    }
    EXPECT_NEAR(ahead[0], 0.0f, 1e-5f);
    EXPECT_NEAR(ahead[2], -10.0f, 1e-5f);
}

// Pins the layout of the 16 floats: each row is the image of one axis, and the translation fills
// w[12] to w[14]. The uneven scale (2, 1, 1) shows the order, since scaling after the turn would
// double the wrong entry.
TEST(SceneDrawing, RowVectorMatrixScalesRotationColumns) {
    kx::kxGenericTransformation<float> t;
    // A quarter turn about z: x goes to y.
    t.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    t.SetScale(Wm4::Vector3<float>(2, 1, 1));
    t.SetTranslate(Wm4::Vector3<float>(5, 6, 7));
    float w[16];
    kx::GetRowVectorMatrix(t, w);
    const float expected[16] = {0, 2, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(w[i], expected[i]) << i;
    }
    // (1, 0, 0, 1) * W = world position of the x unit point.
    const Wm4::Vector3<float> p = t.ApplyForward(Wm4::Vector3<float>(1, 0, 0), true);
    // Traced: (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved to (5, 8, 7). From
    // the matrix, w[0] + w[12] = 0 + 5 and w[1] + w[13] = 2 + 6 give the same x and y.
    EXPECT_FLOAT_EQ(p[0], w[0] + w[12]);
    EXPECT_FLOAT_EQ(p[1], w[1] + w[13]);

    kx::kxGeometry geometry(nullptr, nullptr);
    // World is assigned with no update call after it, so getWorldMatrix has to follow the field
    // itself.
    geometry.World = t;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(geometry.getWorldMatrix()[i], expected[i]) << i;
    }
}

TEST(SceneDrawing, RenderableFieldsAndTextureStates) {
    kx::kxGeometry source(nullptr, nullptr);
    source.renderableId = 42;
    source.setShaderDefineString("#define A\n");
    source.setShaderVariant("_a", 7);
    kx::kxPointer<kx::kxTextureState> textures(new kx::kxTextureState());
    kx::kxPointer<kx::kxMixTexture> mix(new kx::kxMixTexture());
    EXPECT_EQ(mix->kind, 1);
    EXPECT_EQ(kx::kxFalloffTexture().kind, 2);
    // Storing at unit 2 stretches the list to three entries and leaves units 0 and 1 empty.
    // Reading an empty unit, one past the end or a negative one gives null, so callers can probe
    // units without checking the count.
    textures->setTexture(2, mix.get());
    EXPECT_EQ(textures->getTextureCount(), 3);
    EXPECT_EQ(textures->getTexture(0), nullptr);
    EXPECT_EQ(textures->getTexture(2), mix.get());
    EXPECT_EQ(textures->getTexture(3), nullptr);
    EXPECT_EQ(textures->getTexture(-1), nullptr);
    source.setTextureState(textures.get());
    EXPECT_TRUE(source.IsDerived(kx::kxRenderableSpatial::TYPE));

    kx::kxRttiInterface* target = new kx::kxGeometry(nullptr, nullptr);
    // The holder owns the target before Clone runs, so the early return of a failed ASSERT still
    // frees it.
    kx::kxPointer<kx::kxRttiInterface> holder(target);
    ASSERT_TRUE(source.Clone(target));
    const kx::kxGeometry* copy = kx::DynamicCast<kx::kxGeometry>(target);
    EXPECT_EQ(copy->renderableId, 42u);
    EXPECT_EQ(copy->getShaderDefineString(), "#define A\n");
    EXPECT_EQ(copy->getShaderVariantString(), "_a");
    EXPECT_EQ(copy->getShaderVariantNumber(), 7u);
    // The texture state is shared: the copy points to the same object, so a texture set through
    // one geometry is seen by both.
    EXPECT_EQ(copy->getTextureState(), textures.get());
}

// A pass that records its calls in a shared journal.
class JournalPass : public kx::kxGenericPass {
public:
    JournalPass(const std::string& name, std::vector<std::string>& journal)
        : kx::kxGenericPass(name), mJournal(journal) {}
    // Notes only whether a context was given, since its address would differ from run to run and
    // could not be compared with fixed text.
    void setCurrentContext(kx::kxGenericRenderingContext* context) override {
        mJournal.push_back(GetName() + (context != nullptr ? " context" : " none"));
    }
    void begin(bool flag) override { mJournal.push_back(GetName() + " begin " + std::to_string(flag)); }
    void run() override { mJournal.push_back(GetName() + " run"); }
    void end(bool flag, bool wait, bool check) override {
        // This is the one override that also calls the base class, and the journal entry follows
        // that call. A bool becomes "0" or "1", so "end 110" reads as flag and wait set, check not
        // set.
        kx::kxGenericPass::end(flag, wait, check);
        mJournal.push_back(GetName() + " end " + std::to_string(flag) + std::to_string(wait) +
                           std::to_string(check));
    }

private:
    // Only a reference, so the journal has to outlive the pass.
    std::vector<std::string>& mJournal;
};

// An engine whose frame steps go to the journal.
class JournalEngine : public kx::kxEngineInterface {
public:
    // The context refers back to the engine that contains it, so the two share one lifetime.
    explicit JournalEngine(std::vector<std::string>& journal) : mJournal(journal), mContext(*this) {}
    void storeGLAttribs() override { mJournal.push_back("store"); }
    void restoreGLAttribs() override { mJournal.push_back("restore"); }
    bool preDraw() override {
        mJournal.push_back("preDraw");
        // The flags have to be sampled here, before the frame is drawn, because a drawn frame
        // leaves them at zero. The result of the base class is passed on, as it decides whether
        // the frame goes ahead.
        flagsAtFrameStart = getScene()->getUpdateFlags();
        return kx::kxEngineInterface::preDraw();
    }
    // Uses the pipeline without a null check and relies on preDraw having refused a frame that has
    // none.
    void privateDraw() override { getPipeline()->run(&mContext, true); }
    uint32_t flagsAtFrameStart = 0;

private:
    std::vector<std::string>& mJournal;
    kx::kxGenericRenderingContext mContext;
};

TEST(SceneDrawing, FrameLoopRunsThePipelineInOrder) {
    // Declared before the engine, so it is destroyed after the engine and the passes that write to
    // it.
    std::vector<std::string> journal;
    JournalEngine engine(journal);
    kx::kxPointer<kx::kxNode> root(new kx::kxNode());
    kx::kxScene* scene = new kx::kxScene();
    root->AttachChild(scene);
    engine.setScene(scene);
    // A scene without a camera node is not enough. The update then returns before touching any
    // attributes, which is why the journal stays empty.
    EXPECT_FALSE(engine.isReady());
    EXPECT_FALSE(engine.updateEngine());
    EXPECT_TRUE(journal.empty());
    // The scene's flags reach its ancestors.
    EXPECT_EQ(root->getDirtyWord(0) & kx::kxScene::UPDATE_CAMERA, uint32_t(kx::kxScene::UPDATE_CAMERA));

    // The camera node is what was still needed for the engine to be ready; the pipeline is not
    // part of that check.
    engine.setCameraNode(new kx::kxCameraNode(new kx::kxCamera()));
    ASSERT_TRUE(engine.isReady());
    // Without a pipeline the frame start refuses the frame, and the attributes are restored.
    EXPECT_FALSE(engine.updateEngine());
    EXPECT_EQ(journal, (std::vector<std::string>{"store", "preDraw", "restore"}));

    journal.clear();
    kx::kxPipeline* pipeline = engine.newPipeline();
    pipeline->addPass(new JournalPass("a", journal));
    pipeline->addPass(new JournalPass("b", journal));
    // A null pass is ignored, so the count stays at 2 and the pipeline has no empty slot to run.
    pipeline->addPass(nullptr);
    pipeline->setEndFlags(true, false);
    EXPECT_EQ(pipeline->getPassCount(), 2);
    EXPECT_TRUE(engine.updateEngine());
    // Each pass goes through context, begin, run and end before the next one starts. The last two
    // digits of "end 110" match setEndFlags(true, false), the first the true that privateDraw
    // hands to run.
    const std::vector<std::string> frame = {"store", "preDraw",   "a context", "a begin 1",
                                            "a run", "a end 110", "b context", "b begin 1",
                                            "b run", "b end 110", "restore"};
    EXPECT_EQ(journal, frame);
    EXPECT_EQ(engine.flagsAtFrameStart & 0x14u, 0x14u);
    // The drawn frame clears the flags.
    EXPECT_EQ(scene->getUpdateFlags(), 0u);
    // Three updates were asked for, but the one without a camera and the one without a pipeline do
    // not count as frames.
    EXPECT_EQ(engine.getFrameCount(), 1u);
    EXPECT_EQ(pipeline->getPass(0)->getRunCount(), 1u);
    EXPECT_STREQ(pipeline->getPass(0)->getTypeName(), "kx.kxGenericPass");
    // Without a context the pipeline refuses to run and reports it through the result.
    EXPECT_FALSE(pipeline->run(nullptr, false));
    EXPECT_EQ(engine.getPickedItem(1, 2, nullptr, false, false, nullptr), 0u);
    EXPECT_FALSE(engine.setRenderingMode(""));
    EXPECT_TRUE(engine.setRenderingMode("shaded"));
    EXPECT_EQ(engine.getRenderingMode(), "shaded");
}

}  // namespace
