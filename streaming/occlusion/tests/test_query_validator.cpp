// The occlusion-query validator on real queries against a wall's depth: invalidation, budgets over
// frames, near-plane and cut-only items, ghost-only completion, camera checks, active wait.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "rendering/tests/OcclusionScene.h"
#include "streaming/occlusion/tqOcclusionQueryValidator.h"

namespace {

using tq::OcclusionQueryValidator;
using zqLoader::Visibility;
using zqLoader::VisibilityTestFlags;

// Given both to wallDepth() and to each validator's constructor, so the two sides refer to the
// depth by the same name.
const char* const kName = "ValidatorDepth";

// Tests share the wall depth made in SetUp(), one camera and one box list. A test calls
// setBoxes(), builds a set whose items index those boxes, pushes it as a job and then runs frames.
class QueryValidatorTest : public kxtest::OcclusionScene {
protected:
    void SetUp() override {
        kxtest::OcclusionScene::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone, so without this
        // check wallDepth() would run on a half-built scene.
        if (HasFatalFailure()) return;
        wallDepth(kName);
    }
    // Boxes by visibler index: hidden ones behind the wall, visible ones in front of it.
    void setBoxes(const std::vector<bool>& hidden) {
        // Places the boxes on a grid of five columns, with i / 5 as an integer division giving the
        // row. Index 7 is column 2, row 1, so x = 0 and y = -0.15. Hidden boxes go to z = -2;
        // visible ones go to z = 2 with x and y spread four times wider.
        boxes.clear();
        for (size_t i = 0; i < hidden.size(); ++i) {
            const float x = (float(i % 5) - 2.0f) * 0.15f;
            const float y = (float(i / 5) - 2.0f) * 0.15f;
            boxes.push_back(hidden[i] ? box(x, y, -2.0f, 0.05f) : box(x * 4.0f, y * 4.0f, 2.0f, 0.05f));
        }
        // The list receives addresses of elements of boxes, so it is filled after boxes has
        // stopped growing; a reallocation would leave the pointers dangling. Clearing first drops
        // the addresses from an earlier call.
        data.editStaticBoxes(true).clear();
        for (kx::kxHBZ_AABB& b : boxes) data.editStaticBoxes(true).push_back(&b);
    }
    // Items get the indexes 0 to count - 1 with no flags set, and a count of 0 gives an empty set.
    // The tests argument states what the set qualifies for; which tests a job runs is chosen
    // separately in pushValidationJob().
    Visibility makeSet(size_t count, VisibilityTestFlags tests, kx::Stamp stamp) {
        Visibility set;
        for (size_t i = 0; i < count; ++i) set.items.push_back({uint32_t(i), 0});
        // Clone() works through a pointer to the set's own camera, so the set carries the view it
        // was made for. A job is dropped at beginTests() when that view differs from the
        // context's.
        kx::kxRttiInterface* slot = &set.camera;
        camera.Clone(slot);
        set.testFlags = tests;
        set.stamp = stamp;
        return set;
    }
    // One frame: begin, the kinds, end; then the result at once (active wait) or not.
    std::unique_ptr<Visibility> frame(OcclusionQueryValidator& validator, size_t budget, bool opaque,
                                      bool ghost) {
        // A budget of 0 means no limit, and size_t(-1) is too large to be reached. The opaque test
        // runs before the ghost test.
        validator.beginTests(context.get(), budget, depthDescriptor());
        if (opaque) validator.testVisibility(context.get(), zqLoader::VTF_OPAQUE);
        if (ghost) validator.testVisibility(context.get(), zqLoader::VTF_GHOST);
        validator.endTests(context.get());
        // Null means the job still has untested items or was dropped; otherwise the caller owns
        // the finished set.
        return validator.getResult();
    }
    // Keeps the order of the items, so comparisons with a literal list also check that removals
    // leave the rest in order.
    static std::vector<uint32_t> indexes(const Visibility& set) {
        std::vector<uint32_t> out;
        for (const zqLoader::VisibilityInfo& item : set.items) out.push_back(item.visiblerIndex);
        return out;
    }

    // Declared before data, so it is destroyed after it and the addresses held there stay valid
    // until the end. Changing an element in place is fine; resizing requires filling the list
    // again.
    std::vector<kx::kxHBZ_AABB> boxes;
    kx::kxTestData data;
};

// The first boolean stands for the opaque test, the second for the ghost test.
const VisibilityTestFlags kOpaque = VisibilityTestFlags::FromBooleans(true, false);
const VisibilityTestFlags kGhost = VisibilityTestFlags::FromBooleans(false, true);
const VisibilityTestFlags kBoth = VisibilityTestFlags::FromBooleans(true, true);

TEST_F(QueryValidatorTest, HiddenItemsLeaveInOneActiveWaitFrame) {
    setBoxes({false, true, false, true, false});
    OcclusionQueryValidator validator(data, kName);
    validator.enableActiveWaitMode(true);
    EXPECT_TRUE(validator.isActiveWaitModeEnable());
    Visibility set = makeSet(5, kBoth, 77);
    // This flag concerns the ghost test, so in an opaque job item 4 is still queried and must come
    // back with the flag intact.
    set.items[4].flags = OcclusionQueryValidator::kNoGhostVisibility;
    // The second argument decides ownership of the items: true empties the caller's set, false
    // leaves it usable for further pushes.
    validator.pushValidationJob(set, true, kOpaque);
    EXPECT_TRUE(set.items.empty());  // taken over
    EXPECT_TRUE(validator.isBusy());
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Visibility> result = frame(validator, size_t(-1), true, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(indexes(*result), (std::vector<uint32_t>{0, 2, 4}));
    // Indexes 1 and 3 have left, so position 2 now holds index 4.
    EXPECT_EQ(result->items[2].flags, OcclusionQueryValidator::kNoGhostVisibility);
    EXPECT_EQ(result->stamp, kx::Stamp(77));
    // The set keeps the flags it came with, although the job asked for the opaque test alone.
    EXPECT_EQ(result->testFlags, kBoth);
    EXPECT_TRUE(result->camera.isCameraFrameStrictlyEqual(camera));
    EXPECT_EQ(validator.getFrameExecutedOcclusionQueriesCount(), 5u);
    EXPECT_EQ(validator.getJobInvalidatedOpaqueObjectCount(), 2u);
    EXPECT_FALSE(validator.isBusy());
    // A result is handed out once; a second call finds none.
    EXPECT_EQ(validator.getResult(), nullptr);  // nothing pending
}

TEST_F(QueryValidatorTest, BudgetSpreadsTheQueriesOverFrames) {
    // List positions 1-25 are indexes 0-24; hidden: index 19 (tested in frame 1) and index 2 (frame 3).
    std::vector<bool> hidden(25, false);
    hidden[19] = hidden[2] = true;
    setBoxes(hidden);
    OcclusionQueryValidator validator(data, kName);
    Visibility set = makeSet(25, kOpaque, 5);
    validator.pushValidationJob(set, false, kOpaque);
    EXPECT_EQ(set.items.size(), 25u);  // copied
    // Queries run from the end of the list: indexes 24-15, then 14-5, then 4-0. Index 19 therefore
    // falls in the first frame and index 2 in the third, which gives the invalidated counts 1, 0,
    // 1.
    const size_t executed[3] = {10, 10, 5};
    const size_t invalidated[3] = {1, 0, 1};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        validator.beginTests(context.get(), 10, depthDescriptor());
        validator.testVisibility(context.get(), zqLoader::VTF_OPAQUE);
        validator.testVisibility(context.get(), zqLoader::VTF_OPAQUE);  // the frame's budget is spent
        validator.endTests(context.get());
        // True in each frame, even in the first two where getResult() returns null: queries were
        // issued, but the job has items left.
        EXPECT_TRUE(validator.hasPendingResult());
        std::unique_ptr<Visibility> result = validator.getResult();
        EXPECT_EQ(validator.getFrameExecutedOcclusionQueriesCount(), executed[f]);
        EXPECT_EQ(validator.getFrameInvalidatedOpaqueObjectCount(), invalidated[f]);
        EXPECT_EQ(result == nullptr, f < 2);
        if (result) {
            EXPECT_EQ(result->items.size(), 23u);
            // Job counters add up over the frames, 10 + 10 + 5 and 1 + 0 + 1, while the frame
            // counters start again with each frame.
            EXPECT_EQ(validator.getJobExecutedOcclusionQueriesCount(), 25u);
            EXPECT_EQ(validator.getJobInvalidatedOpaqueObjectCount(), 2u);
        }
    }
}

TEST_F(QueryValidatorTest, SecondTestOfAKindContinuesWithinTheBudget) {
    setBoxes(std::vector<bool>(8, false));
    OcclusionQueryValidator validator(data, kName);
    Visibility set = makeSet(8, kOpaque, 1);
    validator.pushValidationJob(set, true, kOpaque);
    validator.beginTests(context.get(), 6, depthDescriptor());
    validator.testVisibility(context.get(), zqLoader::VTF_OPAQUE);  // 6
    validator.endTests(context.get());
    // Two of the eight items are still untested, so nothing is delivered yet.
    EXPECT_EQ(validator.getResult(), nullptr);
    EXPECT_EQ(validator.getFrameExecutedOcclusionQueriesCount(), 6u);
    std::unique_ptr<Visibility> result = frame(validator, 0, true, false);  // no limit: the last 2
    ASSERT_NE(result, nullptr);
    // The second frame takes up where the first stopped; starting over would count 8.
    EXPECT_EQ(validator.getFrameExecutedOcclusionQueriesCount(), 2u);
    EXPECT_EQ(result->items.size(), 8u);
}

TEST_F(QueryValidatorTest, NearPlaneAndCutOnlyItemsAreKeptUntested) {
    setBoxes({true, true, true, false});
    // The near plane lies at z = 4.9 and the box spans 4.65 to 5.05. The list holds the address of
    // boxes[0], so the new box is seen without another setBoxes().
    boxes[0] = box(0, 0, 4.85f, 0.2f);  // across the near plane (camera at z = 5, near 0.1)
    OcclusionQueryValidator validator(data, kName);
    Visibility set = makeSet(4, kOpaque, 2);
    // Box 1 is behind the wall and would be dropped if it were queried, so its presence in the
    // result shows that the flag prevented the query.
    set.items[1].flags = OcclusionQueryValidator::kCutOnly;
    validator.pushValidationJob(set, true, kOpaque);
    std::unique_ptr<Visibility> result = frame(validator, 0, true, false);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(validator.getFrameExecutedOcclusionQueriesCount(), 2u);
    // Index 2 is hidden and queried, so it leaves; index 3 is queried and visible. Those are the
    // two counted queries.
    EXPECT_EQ(indexes(*result), (std::vector<uint32_t>{0, 1, 3}));
}

TEST_F(QueryValidatorTest, GhostTestsAndGhostOnlyCompletion) {
    // 0 hidden, 1 visible, 2 visible but already without ghost visibility, 3 hidden.
    setBoxes({true, false, false, true});
    {
        OcclusionQueryValidator validator(data, kName);
        Visibility set = makeSet(4, kBoth, 3);
        set.items[2].flags = OcclusionQueryValidator::kNoGhostVisibility;
        validator.pushValidationJob(set, true, kGhost);
        std::unique_ptr<Visibility> result = frame(validator, 0, false, true);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(validator.getFrameExecutedOcclusionQueriesCount(), 3u);  // item 2 not queried
        EXPECT_EQ(validator.getFrameInvalidatedGhostObjectCount(), 2u);
        // Box 2 is in front of the wall, so it goes because of its flag and not because of a
        // query.
        EXPECT_EQ(indexes(*result), (std::vector<uint32_t>{1}));  // ghost only: bit-0 items dropped
    }
    {
        // Both tests: an opaque miss removes the item; a ghost miss only sets bit 0.
        OcclusionQueryValidator validator(data, kName);
        Visibility set = makeSet(4, kBoth, 4);
        validator.pushValidationJob(set, true, kBoth);
        std::unique_ptr<Visibility> result = frame(validator, 0, true, true);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(indexes(*result), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(validator.getFrameInvalidatedOpaqueObjectCount(), 2u);
        // Position 0 is index 1, which passed both tests, so its ghost bit stays clear. The hidden
        // items 0 and 3 were already removed by the opaque test.
        EXPECT_EQ(result->items[0].flags, 0u);
    }
}

TEST_F(QueryValidatorTest, JobsThatDoNotQualifyAndCameraChecks) {
    kxtest::LogCapture log;
    setBoxes({false, true});
    OcclusionQueryValidator validator(data, kName);
    Visibility set = makeSet(2, kOpaque, 6);
    // Pushed as a copy, so the same set can be used again for the later jobs in this test.
    validator.pushValidationJob(set, false, kOpaque);
    EXPECT_TRUE(validator.isBusy());
    // Flags lacking a requested test: the job goes, no new one.
    validator.pushValidationJob(set, false, kBoth);
    // The set qualifies for the opaque test alone. The refused push also ends the job that was
    // already waiting.
    EXPECT_FALSE(validator.isBusy());
    Visibility empty = makeSet(0, kOpaque, 7);
    validator.pushValidationJob(empty, false, kOpaque);
    EXPECT_FALSE(validator.isBusy());
    EXPECT_EQ(validator.getJobExecutedOcclusionQueriesCount(), 0u);

    // A camera moved between begin and end: CRITICAL, the job dropped, nothing delivered.
    validator.pushValidationJob(set, false, kOpaque);
    validator.beginTests(context.get(), 0, depthDescriptor());
    validator.testVisibility(context.get(), zqLoader::VTF_OPAQUE);
    kx::kxCamera moved;
    moved.setFrame(Wm4::Vector3<float>(0, 0, 6), Wm4::Vector3<float>(0, 0, -1), Wm4::Vector3<float>(0, 1, 0));
    // Swapped in after beginTests() accepted the original camera, so that endTests() is where the
    // difference shows. The camera is a local object, so the context must get the fixture's camera
    // back before the test ends.
    context->camera = &moved;
    log.clear();
    validator.endTests(context.get());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "CRITICAL:Occlusion query pass detected an inconsistency between start and end of frame "
                  "camera"});
    EXPECT_FALSE(validator.isBusy());
    EXPECT_FALSE(validator.hasPendingResult());
    EXPECT_EQ(validator.getResult(), nullptr);
    // Another camera at beginTests drops the job silently.
    validator.pushValidationJob(set, false, kOpaque);
    log.clear();
    // The context still has the camera at z = 6, while the set was made for the one at z = 5.
    validator.beginTests(context.get(), 0, depthDescriptor());
    EXPECT_FALSE(validator.isBusy());
    EXPECT_TRUE(log.lines().empty());
    context->camera = &camera;

    // Results of a replaced job: CRITICAL, no result, the new job stays.
    validator.pushValidationJob(set, false, kOpaque);
    validator.beginTests(context.get(), 0, depthDescriptor());
    validator.testVisibility(context.get(), zqLoader::VTF_OPAQUE);
    validator.endTests(context.get());
    // Pushed between endTests() and getResult(), so the queries already issued belong to the job
    // with stamp 6 and the current job has stamp 8.
    Visibility other = makeSet(2, kOpaque, 8);
    validator.pushValidationJob(other, false, kOpaque);
    log.clear();
    EXPECT_EQ(validator.getResult(), nullptr);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"CRITICAL:Result of occlusion query does not match the request"});
    EXPECT_TRUE(validator.isBusy());
    // The replacing job was never run, so it has to be cleared explicitly before the validator is
    // idle.
    validator.clearPendingJobs();
    EXPECT_FALSE(validator.isBusy());
    EXPECT_FALSE(validator.hasPendingResult());
}

}  // namespace
