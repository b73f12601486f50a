// The annotation scene's bookkeeping as a renderer sees it, through a renderer that records calls.

#include <gtest/gtest.h>

#include <string>

#include "kxAnnotation/kxCadAnnotationRendererInterface.h"

namespace {

using namespace kx;

// The overrides append a word and a number to calls, so a test compares the order of the hooks as
// one string. The number is the view index for create and the slot for the others.
struct RecordingRenderer : CadAnnotationRendererInterface {
    RecordingRenderer() : CadAnnotationRendererInterface(kxPointer<kxNode>(new kxNode())) {}
    // Instances must go while this class is still alive: once the base destructor runs, a virtual
    // call no longer reaches the release override, and calls is already destroyed.
    ~RecordingRenderer() override { removeAllViewInstances(); }

    const kxBoundingVolume* getAnnotationBoundingVolume(unsigned, unsigned long,
                                                        kxGenericTransformation<float>*) const override {
        return nullptr;
    }
    unsigned createSubClassData(const ViewInstance& instance) override {
        calls += "create" + std::to_string(instance.viewIndex) + " ";
        // Slots count from 10, so in the recorded text they differ from the view indices 0 and 1.
        return nextSlot++;
    }
    void processSubClassData(const ViewInstance& instance) override {
        calls += "process" + std::to_string(instance.slot) + " ";
    }
    bool updateSubClassDataPositions(unsigned slot, const ViewInstance&) override {
        calls += "move" + std::to_string(slot) + " ";
        return true;
    }
    void releaseSubClassData(unsigned slot) override { calls += "release" + std::to_string(slot) + " "; }
    const kxBoundingVolume* getViewBoundingVolume(unsigned slot,
                                                  std::vector<const kxBoundingVolume*>*) override {
        calls += "volume" + std::to_string(slot) + " ";
        // The renderer keeps ownership; all views share this one volume.
        return &volume;
    }

    std::string calls;
    unsigned nextSlot = 10;
    kxBoundingVolume volume;
};

kxPointer<kxCadAnnotationView> viewOf(int count) {
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    for (int i = 0; i < count; ++i) view->editAnnotations().emplace_back(new kxCadAnnotation());
    return view;
}

TEST(CadAnnotationRendererInterface, InstancesIdentifiersAndStates) {
    RecordingRenderer renderer;
    kxGenericTransformation<float> placement;
    placement.MakeIdentity();
    placement.SetTranslate(Wm4::Vector3<float>(1, 2, 3));
    renderer.volume.growToContainPoint(Wm4::Vector3<float>(4, 5, 6));
    const kxPointer<kxCadAnnotationView> view = viewOf(2);
    const uint32_t first = renderer.addViewInstance(view, placement, 3);
    // 262143 is 2^18 - 1, so the three ids of the next view run across a power of two.
    renderer.setNextAnnotationId(262143);
    const uint32_t second = renderer.addViewInstance(viewOf(3), placement, 1);
    // Each add finishes create, process and volume, in that order, before the next one starts.
    EXPECT_EQ(renderer.calls, "create0 process10 volume10 create1 process11 volume11 ");

    ASSERT_EQ(renderer.getViewInstanceMap().size(), 2u);
    const auto& instance = *renderer.getViewInstanceMap().at(first);
    EXPECT_EQ(instance.slot, 10u);
    EXPECT_EQ(instance.annotationIds, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(instance.statesChanged, 1);
    // The maximum stays (4, 5, 6) although the placement translates by (1, 2, 3): the stored
    // volume is untransformed.
    EXPECT_EQ(instance.boundingVolume.getMax(), Wm4::Vector3<float>(4, 5, 6));
    // The argument is the view index, not the instance id that addViewInstance returned.
    ASSERT_NE(renderer.getAnnotationIdsOfView(1), nullptr);
    EXPECT_EQ(*renderer.getAnnotationIdsOfView(1), (std::vector<uint32_t>{262143, 262144, 262145}));
    EXPECT_EQ(renderer.getAnnotationIdsOfView(7), nullptr);

    // The state combines 0x40 with the third argument of addViewInstance, here 0x40 | 3 = 0x43. An
    // unknown id reads as 0.
    EXPECT_EQ(renderer.getAnnotationState(2), 0x40 | 3);
    EXPECT_EQ(renderer.getAnnotationState(262144), 0x40 | 1);
    EXPECT_EQ(renderer.getAnnotationState(99), 0);
    struct BitCase {
        unsigned value, bit;
    };
    // Level n gives the bit 1 << n, and 0x40 is left out of the level: 0x43 has level 3 and gives
    // 8.
    for (const BitCase& c :
         {BitCase{1, 2}, BitCase{2, 4}, BitCase{3, 8}, BitCase{0x40 | 2, 4}, BitCase{0x43, 8}}) {
        EXPECT_EQ(CadAnnotationRendererInterface::ComputePriorityLevelBitPos(c.value), c.bit) << c.value;
    }

    kxPointer<kxCadAnnotationView> found;
    unsigned instanceId = 0;
    // Starts at 9 so that the 1 expected below can only come from the call.
    unsigned long index = 9;
    kxGenericTransformation<float> transform;
    ASSERT_TRUE(renderer.getViewInstanceFromAnnotationId(2, found, instanceId, index, transform));
    EXPECT_EQ(found.get(), view.get());
    EXPECT_EQ(instanceId, first);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(transform.GetTranslate(), Wm4::Vector3<float>(1, 2, 3));
    // Id 3 falls in the gap between the first view's 1 and 2 and the second view's 262143.
    EXPECT_FALSE(renderer.getViewInstanceFromAnnotationId(3, found, instanceId, index, transform));

    renderer.calls.clear();
    // Adding the view had set the flag; cleared here so that the state change has to raise it
    // again.
    renderer.getViewInstanceMap().at(second)->statesChanged = 0;
    EXPECT_TRUE(renderer.setAnnotationState(262145, 0x2));
    EXPECT_EQ(renderer.getViewInstanceMap().at(second)->statesChanged, 1);
    EXPECT_FALSE(renderer.setAnnotationState(5, 0x41));
    EXPECT_TRUE(renderer.setViewInstanceTransform(second, placement));
    EXPECT_TRUE(renderer.removeViewInstance(first));
    EXPECT_FALSE(renderer.removeViewInstance(first));
    // The transform change records a move and no new process call. The state changes and the
    // repeated removal reach no hook.
    EXPECT_EQ(renderer.calls, "move11 release10 ");
    EXPECT_EQ(renderer.getAnnotationIdsOfView(0), nullptr);
    EXPECT_EQ(renderer.getAnnotationState(1), 0);
    EXPECT_EQ(renderer.getRendererSettings()->lineWidth, 1.0f);
}

}  // namespace
