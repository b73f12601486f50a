// The offline occlusion manager without queries drawn (its validator needs a GL context): its visibler boxes,
// the camera and stamp checks of a test, the scene marking of its controller, and how its pass finds it in a
// pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotOcclusion.h"
#include "kxCommonAddOns/kxBBox.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxFBODescriptor.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/occlusion/tqOcclusionManager.h"

namespace {

using tq::solvers::OcclusionManager;

// Matches text anywhere in a line and counts a line once even if the text occurs in it twice, so
// callers may leave out the severity prefix or keep it to check that as well.
int countLines(const kxtest::LogCapture& log, const std::string& text) {
    return int(std::count_if(log.lines().begin(), log.lines().end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Gives each box one geometry. The flat list holds a count followed by that many ids, and the
// offsets hold where each count lies: three boxes give the list 1,1,1,2,1,3 and the offsets 0,2,4.
// The assertion at the end leaves only this helper, so a failure is recorded but the calling test
// carries on.
void setVisiblers(zq::VisiblerManager& manager, const std::vector<kxBBox>& boxes) {
    zqVisibler::zqVisiblerIdTranslator translator;
    for (size_t i = 0; i < boxes.size(); ++i) {
        // Taken before the two pushes below, so that the offset points at the count of this entry
        // and not past it.
        translator.editOffsets().push_back(uint32_t(translator.getGeomIdsLists().size()));
        translator.editGeomIdsLists().push_back(1);
        translator.editGeomIdsLists().push_back(uint32_t(i + 1));
    }
    // Whatever is attached to the visibler manager learns of the new list from this call; the
    // tests make no separate call to pass the boxes on.
    ASSERT_TRUE(manager.setVisiblers(boxes, translator));
}

kx::FBOColorDescriptor depthAttachment() {
    return kx::FBOColorDescriptor(kx::TM_Static, true, kx::TextureInternalFormat(0x88F0),
                                  kx::TextureExternalFormat(0x84F9), kx::TextureType(0x84FA),
                                  kx::TextureMagFilter(0x2600), kx::TextureMinFilter(0x2600), 0);
}

// The manager is attached while the list is still empty, so the count of 3 can only come from the
// change callback. An emptied list is treated as a failed load: it is logged and the last good
// boxes stay in use.
TEST(OfflineOcclusionManager, BoxesFollowTheVisiblersAndAnEmptyListKeepsThem) {
    KX_REQUIRE_GL();
    zq::VisiblerManager visiblers;
    kx::kxEngineInterface engine;
    OcclusionManager manager("GBUFFER_AND_LD_MIXED_DEPTH");
    manager.attachToEngine(&engine, nullptr, &visiblers);
    EXPECT_EQ(manager.getStaticBoxCount(), 0u);
    setVisiblers(visiblers,
                 {kxBBox(0, 0, 0, 2, 4, 6), kxBBox(-1, -1, -1, 1, 1, 1), kxBBox(5, 5, 5, 6, 6, 6)});
    EXPECT_EQ(manager.getStaticBoxCount(), 3u);
    // Capture starts after the successful load, so the count below covers the clearing alone.
    kxtest::LogCapture log;
    visiblers.clear();
    EXPECT_EQ(countLines(log, "CRITICAL:Failed to load visiblers BB, visibility pass will not work"), 1);
    EXPECT_EQ(manager.getStaticBoxCount(), 3u);
    // A second attachment replaces the first callback: one line per change, not two.
    manager.attachToEngine(&engine, nullptr, &visiblers);
    // Drops the line of the first clearing. Without this the count would be 2 even with a single
    // callback registered.
    log.clear();
    visiblers.clear();
    EXPECT_EQ(countLines(log, "Failed to load visiblers BB"), 1);
}

// Drives three collections in a row: one matching its start, one under another camera than its
// start, and one with no new start before it. Neither error stops the manager, so each step builds
// on the state left by the one before, and the log is not cleared in between.
TEST(OfflineOcclusionManager, ACameraChangeAndASecondCollectionAreReportedAndTheTestGoesOn) {
    KX_REQUIRE_GL();
    kx::kxEngineInterface engine;
    OcclusionManager manager("GBUFFER_AND_LD_MIXED_DEPTH");
    kx::kxOpenGLPassRenderingContext context(engine);
    kx::kxCamera first, moved;
    moved.setFrame(Wm4::Vector3<float>(0.0f, 0.0f, 1.0f), Wm4::Vector3<float>(0.0f, 0.0f, -1.0f),
                   Wm4::Vector3<float>(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE(manager.isRequestedVisibilityEmpty());
    kxtest::LogCapture log;
    context.camera = &first;
    // Start and collection see the same camera here: this round sets the baseline of no critical
    // line.
    manager.startOcclusionTest(zqLoader::VTF_OPAQUE, &context, depthAttachment());
    manager.collectOcclusionResults(&context);
    EXPECT_EQ(countLines(log, "CRITICAL:"), 0);

    manager.startOcclusionTest(zqLoader::VTF_OPAQUE, &context, depthAttachment());
    // Swapped between start and collection, because the camera is compared at collection with the
    // one the test was started under.
    context.camera = &moved;
    manager.collectOcclusionResults(&context);
    EXPECT_EQ(countLines(log, "Screenshot error: camera is not consistent during the full screenshot pass"),
              1);
    // The second start gave this collection a stamp of its own, so only the camera is reported so
    // far.
    EXPECT_EQ(countLines(log, "stamp snapped twice"), 0);
    // No start precedes this collection, so it meets the stamp that the previous one already took.
    manager.collectOcclusionResults(&context);
    EXPECT_EQ(countLines(log,
                         "Screenshot error: stamp snapped twice, this behaviour is bad news for data "
                         "consistency."),
              1);
    // No validated result: the produced set and its changed flag stay.
    EXPECT_EQ(manager.getVisibleCount(), 0u);
    // The flag is already up on a new manager, before any result, so a consumer reads the set at
    // least once. Only setVisibilityInfosConsumed lowers it here.
    EXPECT_TRUE(manager.visibilityHasChanged());
    manager.setVisibilityInfosConsumed();
    EXPECT_FALSE(manager.visibilityHasChanged());
    // Raises the flag again although the set was already empty: clearing counts as a change in
    // itself, whatever the number of items.
    manager.clearVisibility();
    EXPECT_TRUE(manager.visibilityHasChanged());
}

TEST(OfflineOcclusionManager, TheRequestAndTheTestFlags) {
    KX_REQUIRE_GL();
    kx::kxEngineInterface engine;
    kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
    engine.setScene(scene.get());
    OcclusionManager manager("GBUFFER_AND_LD_MIXED_DEPTH");
    // Attached without a visibler manager: the request, the flags and the controller update
    // exercised below do not need one.
    manager.attachToEngine(&engine, nullptr, nullptr);
    EXPECT_TRUE(manager.getTestFlags().isOpaqueAndGhost());
    zqLoader::Visibility request;
    request.items.resize(3);
    // Item 0 keeps its default index. The request is stored with all three items, not only those
    // given an index here.
    request.items[1].visiblerIndex = 4;
    request.items[2].visiblerIndex = 9;
    manager.setRequestedVisibility(request);
    EXPECT_FALSE(manager.isRequestedVisibilityEmpty());
    EXPECT_EQ(manager.getRequestedVisibility().items.size(), 3u);
    // The arguments are opaque, then ghost, so this pair asks for ghosts alone and replaces the
    // opaque-and-ghost default checked above.
    manager.setTestFlags(zqLoader::VisibilityTestFlags::FromBooleans(false, true));
    EXPECT_TRUE(manager.getTestFlags().isGhostOnly());
    // Neither new geometry nor pending jobs: the scene is left as it is.
    const uint32_t flags = scene->getUpdateFlags();
    manager.updateController(nullptr);
    EXPECT_EQ(scene->getUpdateFlags(), flags);
    // Locals are destroyed in reverse order, so the scene pointer goes before the engine.
    // Detaching first keeps the engine from outliving a scene it still refers to.
    engine.setScene(nullptr);
}

// The pass takes the manager published under the offline type text only.
TEST(OfflineOcclusionPass, ResolvesTheManagerUnderItsOwnTypeText) {
    KX_REQUIRE_GL();
    // Stands in for the passes that would normally publish these two variables. The type text is a
    // parameter, so the same manager can be offered under a right and a wrong text.
    struct Publisher : kx::kxGenericPass {
        Publisher(void* published, const char* typeText)
            : kx::kxGenericPass("Publisher"), manager(published), type(typeText) {}
        void run() override {}
        void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
            // The pointer goes out untyped, so the text beside it is all that tells a consumer
            // what it points to.
            kx::kxPipeline::DeclareOutputVariable("OcclusionManager", type, manager, context);
            // Declared the same way in both cases, so a failing compile can be put down to the
            // manager's type text alone.
            kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &descriptor,
                                                  context);
        }
        void* manager;
        const char* type;
        // A member and not a local of the resolution method, since its address is published and
        // has to stay valid while the pipeline runs.
        kx::FBODescriptor descriptor{8, 8, kx::TT_Texture2D};
    };
    OcclusionManager offline("GBUFFER_AND_LD_MIXED_DEPTH");
    struct Case {
        const char* typeText;
        bool resolved;
    };
    const Case cases[] = {{OcclusionManager::kTypeText, true}, {tq::OcclusionManager::kTypeText, false}};
    // If the two texts were equal, the second case below would resolve as well and the table would
    // contradict itself.
    EXPECT_STRNE(OcclusionManager::kTypeText, tq::OcclusionManager::kTypeText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeText);
        kx::kxPointer<kx::kxPipeline> pipeline(new kx::kxPipeline());
        // Added ahead of the consuming pass, so that its outputs are declared by the time that
        // pass looks for them.
        pipeline->addPass(new Publisher(&offline, c.typeText));
        pipeline->addPass(new tq::solvers::OcclusionPass("ScreenshotConfFillGBuffer", nullptr));
        kxtest::LogCapture log;
        EXPECT_EQ(pipeline->compile(), c.resolved);
        // An empty request: the pass runs without testing anything.
        kx::kxEngineInterface engine;
        kx::kxOpenGLPassRenderingContext context(engine);
        // Also run after the refused compile, where the visible count must stay at 0 too.
        pipeline->run(&context, false);
        EXPECT_EQ(offline.getVisibleCount(), 0u);
    }
}

}  // namespace
