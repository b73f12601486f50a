// The GL annotation renderer: its version record, the instance-state buffer it creates, slots per
// view instance as the scene adds, moves and removes instances, and the bounding volumes it reports.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotations/rendering/kxGLCadAnnotationRenderer.h"
#include "annotations/rendering/kxGLTextVersion.h"
#include "kxSvg/kxSvgDriver.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "rendering/kxFrameBufferObject.h"

namespace {

using namespace kx;
using Vec = Wm4::Vector3<float>;

// The expected values are literals, so a version bump has to change the number checks and the
// strings together. The last row shows that the month is written without padding: month 2 ends the
// string as "-2", not "-02".
TEST(AnnotationRendererVersion, Record) {
    EXPECT_EQ(kxGLText::Version::GetMajor(), 3);
    EXPECT_EQ(kxGLText::Version::GetMinor(), 0);
    EXPECT_EQ(kxGLText::Version::GetRelease(), 0);
    EXPECT_EQ(kxGLText::Version::GetRevision(), 1297);
    EXPECT_STREQ(kxGLText::Version::GetCommitId(), "3d96f40405c8d0b4");
    EXPECT_EQ(kxGLText::Version::GetYear(), 2026);
    EXPECT_EQ(kxGLText::Version::GetMonth(), 2);
    struct Case {
        std::string got, expected;
    };
    for (const Case& c :
         {Case{kxGLText::Version::GetDescStringMajorMinor(true), "3.0"},
          Case{kxGLText::Version::GetDescStringMajorMinorRelease(false), "3.0.0"},
          Case{kxGLText::Version::GetDescStringMajorMinorReleaseRevision(true, false), "3.0.0.1297"},
          Case{kxGLText::Version::GetDescStringMajorMinorReleaseRevision(false, true),
               "3.0.0.1297 #3d96f40405c8d0b4"},
          Case{kxGLText::Version::GetDescStringMajorMinorReleaseRevisionDate(),
               "3.0.0.1297 #3d96f40405c8d0b4 2026-2"}}) {
        EXPECT_EQ(c.got, c.expected);
    }
    // The three flags share one assertion, so a failure here does not tell which of them is set.
    EXPECT_FALSE(kxGLText::Version::IsBeta() || kxGLText::Version::IsDebug() || kxGLText::Version::IsDev());
}

// Builds a one-rectangle SVG document and parses it, so annotations get their content through the
// real SVG reader. std::to_string writes six decimals, for example 2 becomes "2.000000". The check
// is EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void; after
// a failed read, item is returned as the reader left it.
svg::ItemInterfacePointer rectangle(float x, float y, float width, float height) {
    const std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg"><rect x=")" + std::to_string(x) +
                             R"(" y=")" + std::to_string(y) + R"(" width=")" + std::to_string(width) +
                             R"(" height=")" + std::to_string(height) + R"(" fill="red"/></svg>)";
    svg::ItemInterfacePointer item;
    std::string message;
    EXPECT_TRUE(svg::ReadSvgText(text.data(), text.size(), item, message)) << message;
    return item;
}

// Annotation i is anchored at x = 10 * i and is 2 wide, so the rectangles cover 0 to 2, 10 to 12,
// 20 to 22 and so on without overlapping. The bounding volume test relies on exactly this spacing
// and width.
kxPointer<kxCadAnnotationView> viewOfRectangles(int count) {
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    for (int i = 0; i < count; ++i) {
        kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
        annotation->SetName("a" + std::to_string(i));
        annotation->setAnchor(Vec(float(10 * i), 0, 0));
        annotation->setContent(rectangle(0, 0, 2, 1));
        view->editAnnotations().push_back(annotation);
    }
    return view;
}

kxGenericTransformation<float> identity() {
    kxGenericTransformation<float> t;
    t.MakeIdentity();
    return t;
}

TEST(AnnotationRenderer, InstanceStatesAreOneZeroedTexelPerIdentifier) {
    // Stands ahead of the renderer in the GL tests, since the renderer's textures and buffers need
    // a GL context.
    KX_REQUIRE_GL();
    kxGLCadAnnotationRenderer renderer(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    const kxGPUTextureBuffer& states = renderer.getInstanceStates();
    // 0x40000 is 262144, which is 512 * 512: one texel per identifier. With two bytes per element,
    // a 16-bit state word fits the red and green channels of one RG8 texel.
    EXPECT_EQ(states.getElementCount(), 0x40000u);
    EXPECT_EQ(states.getGPUTexWidth(), 512u);
    EXPECT_EQ(states.getGPUTexHeight(), 512u);
    EXPECT_EQ(states.getElementSizeByte(), 2u);
    EXPECT_EQ(states.getInternalFormat(), unsigned(GL_RG8));
    ASSERT_NE(states.getGPUTexId(), 0u);
    ASSERT_NE(states.getUnpackBufferId(), 0u);
    // The texture as GL holds it: read back, not from the CPU copy.
    glBindTexture(GL_TEXTURE_2D, states.getGPUTexId());
    // Starting from 0 makes a failed query visible: GL leaves the variable alone on an error, and
    // 0 matches none of the expected values.
    GLint width = 0, height = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 512);
    EXPECT_EQ(format, GL_RG8);
    // This part looks at the CPU copy; the GL queries above cover size and format, not texel
    // contents. Counting the non-zero bytes gives one failure with a total instead of one failure
    // per wrong byte.
    const auto* bytes = static_cast<const unsigned char*>(states.getData());
    size_t nonZero = 0;
    for (uint64_t i = 0; i < states.getRealCPUBufferSizeByte(); ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(AnnotationRenderer, SlotsFollowTheScenesInstances) {
    KX_REQUIRE_GL();
    kxGLCadAnnotationRenderer renderer(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    // Two instances will share the first view and one uses the second. Slots are handed out per
    // instance but grouped by view pointer, so the shared view must report two slots.
    kxPointer<kxCadAnnotationView> shared = viewOfRectangles(2), other = viewOfRectangles(1);
    const uint32_t first = renderer.addViewInstance(shared, identity(), 1);
    const uint32_t second = renderer.addViewInstance(shared, identity(), 1);
    const uint32_t third = renderer.addViewInstance(other, identity(), 2);
    // A reference to the renderer's own map, not a snapshot: the fourth instance, added further
    // down, is looked up through it as well.
    const auto& instances = renderer.getViewInstanceMap();
    EXPECT_EQ(instances.at(first)->slot, 0u);
    EXPECT_EQ(instances.at(second)->slot, 1u);
    EXPECT_EQ(instances.at(third)->slot, 2u);
    EXPECT_EQ(renderer.getSlotsOfView(shared.get()), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(renderer.getSlotsOfView(other.get()), (std::vector<uint32_t>{2}));
    // Filled at creation: one preprocessed record per annotation of the view.
    ASSERT_NE(renderer.getSlotData(0), nullptr);
    EXPECT_EQ(renderer.getSlotData(0)->annotations.size(), 2u);
    EXPECT_EQ(renderer.getSlotData(2)->annotations.size(), 1u);

    // Moves mark the slot only; unknown slots answer false.
    EXPECT_TRUE(renderer.setViewInstanceTransform(second, identity()));
    // The transform passed in equals the old one, and the slot is still marked. Setting a
    // transform is therefore enough to request a rebuild, whether or not the placement differs.
    EXPECT_TRUE(renderer.slotNeedsReprocessing(1));
    EXPECT_FALSE(renderer.slotNeedsReprocessing(0));
    // Only slots 0 to 2 exist at this point, so 7 is out of range. The instance passed along is a
    // valid one, which leaves the slot number as the reason for the refusal.
    EXPECT_FALSE(renderer.updateSubClassDataPositions(7, *instances.at(first)));

    // A released slot is empty and reused first; the group goes with its last slot.
    EXPECT_TRUE(renderer.removeViewInstance(first));
    // Slot numbers stay stable on removal: slot 0 becomes a hole with null data, and the second
    // instance keeps slot 1 instead of moving down.
    EXPECT_EQ(renderer.getSlotData(0), nullptr);
    EXPECT_EQ(renderer.getSlotsOfView(shared.get()), (std::vector<uint32_t>{1}));
    EXPECT_EQ(renderer.getViewBoundingVolume(0, nullptr), nullptr);
    EXPECT_FALSE(renderer.updateSubClassDataPositions(0, *instances.at(second)));
    // Slot 0 is already empty and 99 was never handed out, so both releases must do nothing. There
    // is no direct check; the slot number and slot count tested below would show a disturbed free
    // list.
    renderer.releaseSubClassData(0);
    renderer.releaseSubClassData(99);
    EXPECT_TRUE(renderer.removeViewInstance(third));
    EXPECT_TRUE(renderer.getSlotsOfView(other.get()).empty());
    const uint32_t fourth = renderer.addViewInstance(other, identity(), 1);
    // Slots 0 and 2 are both free here, released in that order, and the new instance gets 0. Reuse
    // keeps the count at 3, which includes the empty slot 2 and so is higher than the two live
    // instances.
    EXPECT_EQ(instances.at(fourth)->slot, 0u);
    EXPECT_EQ(renderer.getSlotCount(), 3u);
    // Z-groups are given back with their views (group 0 is reserved and keeps its one use).
    EXPECT_TRUE(renderer.removeViewInstance(second));
    EXPECT_TRUE(renderer.removeViewInstance(fourth));
    const std::vector<uint32_t>& counts = renderer.getPreprocessor().getZGroupUseCounts();
    // At least one group besides the reserved one must have been used; otherwise the loop below
    // would pass without checking anything. Released groups stay in the vector with a count of 0.
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts[0], 1u);
    for (size_t group = 1; group < counts.size(); ++group) EXPECT_EQ(counts[group], 0u) << group;
}

TEST(AnnotationRenderer, BoundingVolumesByAnnotationIndex) {
    KX_REQUIRE_GL();
    kxGLCadAnnotationRenderer renderer(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    kxPointer<kxCadAnnotationView> view = viewOfRectangles(3);
    kxGenericTransformation<float> placed = identity();
    placed.SetTranslate(Wm4::Vector3<float>(1, 2, 3));
    const uint32_t id = renderer.addViewInstance(view, placed, 1);
    const auto& instance = *renderer.getViewInstanceMap().at(id);

    // Starts with the wrong size on purpose: the call has to resize the list from 1 entry to 3,
    // one per annotation.
    std::vector<const kxBoundingVolume*> volumes(1, nullptr);
    // This call takes a slot, while getAnnotationBoundingVolume below takes the instance
    // identifier. The two numbers are not interchangeable.
    const kxBoundingVolume* whole = renderer.getViewBoundingVolume(instance.slot, &volumes);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(volumes.size(), 3u);
    for (unsigned long i = 0; i < 3; ++i) {
        kxGenericTransformation<float> transform;
        const kxBoundingVolume* one = renderer.getAnnotationBoundingVolume(id, i, &transform);
        ASSERT_NE(one, nullptr) << i;
        // Compares addresses, not extents: both calls must hand out the same volume object.
        EXPECT_EQ(volumes[i], one) << i;
        // The placement is returned beside the volume and is not applied to it. For i = 0 the
        // minimum x must be at most 0.001, whereas a volume already moved by (1, 2, 3) would start
        // at 1 and fail.
        EXPECT_EQ(transform.GetTranslate(), Wm4::Vector3<float>(1, 2, 3));
        // Each rectangle sits at its own anchor, 10 apart along x, in the view's plane coordinates.
        ASSERT_FALSE(one->isEmpty());
        // For i = 2 the volume must reach from 20.001 or less to 21.999 or more. The limits are
        // one-sided, so a volume somewhat larger than its rectangle passes, and 1e-3 absorbs float
        // rounding.
        EXPECT_LE(one->getMin().X(), 10.0f * float(i) + 1e-3f) << i;
        EXPECT_GE(one->getMax().X(), 10.0f * float(i) + 2.0f - 1e-3f) << i;
        EXPECT_LE(whole->getMin().X(), one->getMin().X());
        EXPECT_GE(whole->getMax().X(), one->getMax().X());
    }
    // Unknown instance: null, the transform untouched.
    kxGenericTransformation<float> untouched = identity();
    untouched.SetTranslate(Wm4::Vector3<float>(7, 7, 7));
    EXPECT_EQ(renderer.getAnnotationBoundingVolume(id + 50, 0, &untouched), nullptr);
    EXPECT_EQ(untouched.GetTranslate(), Wm4::Vector3<float>(7, 7, 7));
    // The view holds the only instance, so the next slot number does not exist. The result must be
    // null even though a filled list is passed in.
    EXPECT_EQ(renderer.getViewBoundingVolume(instance.slot + 1, &volumes), nullptr);
}

TEST(AnnotationRenderer, TextureSourcesAreCopiedNames) {
    KX_REQUIRE_GL();
    kxGLCadAnnotationRenderer renderer(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    EXPECT_TRUE(renderer.getColorTarget().getName().empty());
    renderer.setTextureSources(AnnotationTextureSource("color"), AnnotationTextureSource("picking"),
                               AnnotationTextureSource("depth"));
    // The stored objects passed back leave the names as they are.
    renderer.setTextureSources(renderer.getColorTarget(), renderer.getPickingIdTarget(),
                               renderer.getDepthTarget());
    // Arguments that refer to the renderer's own members are overwritten while they are being
    // read. A setter that cleared the target before copying the name would leave empty strings
    // here.
    EXPECT_EQ(renderer.getColorTarget().getName(), "color");
    EXPECT_EQ(renderer.getPickingIdTarget().getName(), "picking");
    EXPECT_EQ(renderer.getDepthTarget().getName(), "depth");
}

// Request and lock names of the attachments of a framebuffer: colour ones, then depth.
std::vector<std::pair<std::string, std::string>> attachmentNames(const FrameBufferObject* fbo) {
    std::vector<std::pair<std::string, std::string>> names;
    for (const FBOColorDescriptor& d : fbo->getDescriptor().getColorDescriptors())
        names.emplace_back(d.textureName, d.lockName);
    // A framebuffer without a depth attachment gives null here and simply yields a shorter list.
    // When present, the depth pair comes last, which the expected lists below depend on.
    const FBOColorDescriptor* depth = fbo->getDescriptor().getDepthDescriptor();
    if (depth != nullptr) names.emplace_back(depth->textureName, depth->lockName);
    return names;
}

TEST(AnnotationRenderer, FramebuffersAreDescribedOnceByTheirNames) {
    KX_REQUIRE_GL();
    kxGLCadAnnotationRenderer renderer(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    // The framebuffer descriptions do not exist until the first setTextureSources call, so callers
    // asking earlier get null.
    EXPECT_EQ(renderer.getFirstFrameFbo(), nullptr);
    renderer.setTextureSources(AnnotationTextureSource("color"), AnnotationTextureSource("picking"),
                               AnnotationTextureSource("depth"));
    ASSERT_NE(renderer.getFirstFrameFbo(), nullptr);
    using Names = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(attachmentNames(renderer.getFirstFrameFbo()), (Names{{"", "ANNOT_COLOR"},
                                                                   {"", "ANNOT_PICKING_ID"},
                                                                   {"", "ANNOT_FRAME_ZGROUPS"},
                                                                   {"", "ANNOT_FRAME_DEPTH"}}));
    // The lock names of the first-frame framebuffer reappear here as texture names, in the same
    // order. Renaming one of them means changing it in both descriptions.
    EXPECT_EQ(attachmentNames(renderer.getNextFrameFbo()),
              (Names{{"ANNOT_COLOR", "ANNOT_COLOR"},
                     {"ANNOT_PICKING_ID", "ANNOT_PICKING_ID"},
                     {"ANNOT_FRAME_ZGROUPS", "ANNOT_FRAME_ZGROUPS"},
                     {"ANNOT_FRAME_DEPTH", "ANNOT_FRAME_DEPTH"}}));
    // Same attachments as the next-frame framebuffer, except that ANNOT_FRAME_ZGROUPS is left out.
    EXPECT_EQ(attachmentNames(renderer.getLeaderFbo()), (Names{{"ANNOT_COLOR", "ANNOT_COLOR"},
                                                               {"ANNOT_PICKING_ID", "ANNOT_PICKING_ID"},
                                                               {"ANNOT_FRAME_DEPTH", "ANNOT_FRAME_DEPTH"}}));
    // Of the four framebuffers, this is the one where the names given to setTextureSources show
    // up, as lock names paired with the internal texture names.
    const Names content{
        {"ANNOT_COLOR", "color"}, {"ANNOT_PICKING_ID", "picking"}, {"ANNOT_FRAME_DEPTH", "depth"}};
    EXPECT_EQ(attachmentNames(renderer.getContentFbo()), content);
    const FBOColorDescriptor& picking =
        renderer.getFirstFrameFbo()->getDescriptor().getColorDescriptors().at(1);
    EXPECT_EQ(uint32_t(picking.internalFormat), uint32_t(GL_RGBA8));
    EXPECT_EQ(uint32_t(renderer.getFirstFrameFbo()->getDescriptor().getDepthDescriptor()->internalFormat),
              uint32_t(GL_DEPTH24_STENCIL8));
    // New names later leave the descriptions as they were.
    renderer.setTextureSources(AnnotationTextureSource("c2"), AnnotationTextureSource("p2"),
                               AnnotationTextureSource("d2"));
    // The second call replaces the stored sources but not the descriptions: the content
    // framebuffer still locks "color" while the getter already answers "c2".
    EXPECT_EQ(attachmentNames(renderer.getContentFbo()), content);
    EXPECT_EQ(renderer.getColorTarget().getName(), "c2");
}

// The state texel of identifier i as GL holds it (red low byte, green high byte).
std::vector<uint16_t> readStateTexels(const kxGPUTextureBuffer& states) {
    std::vector<uint8_t> texels(size_t(states.getGPUTexWidth()) * states.getGPUTexHeight() * 2);
    glBindTexture(GL_TEXTURE_2D, states.getGPUTexId());
    // Alignment 1 makes GL pack rows without padding, so texel i always starts at byte 2 * i
    // whatever the width. Afterwards the value goes back to 4, the GL default, because pack state
    // outlives this function.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    std::vector<uint16_t> words(texels.size() / 2);
    // Bytes 0x03 and 0x02 give the word 0x0203. Texels are read row by row, so at a width of 512
    // identifier 513 is the second texel of the second row.
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(texels[2 * i] | (texels[2 * i + 1] << 8));
    return words;
}

TEST(AnnotationRenderer, StatesReachTheTextureAndSetThePriorityLevels) {
    KX_REQUIRE_GL();
    kxGLCadAnnotationRenderer renderer(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    const uint32_t shown = renderer.addViewInstance(viewOfRectangles(2), identity(), 2);
    const uint32_t hidden = renderer.addViewInstance(viewOfRectangles(1), identity(), 3);
    const auto& instances = renderer.getViewInstanceMap();
    // A copy of the identifiers, which also index the texel words read back later.
    const std::vector<uint32_t> shownIds = instances.at(shown)->annotationIds;
    const uint32_t hiddenId = instances.at(hidden)->annotationIds.at(0);
    // A word without 0x40 keeps its level out of the instance's byte; the word itself is still sent.
    ASSERT_TRUE(renderer.setAnnotationState(hiddenId, 0x0203));
    // 0x0141 has 0x40 set and level 1 in its low bits, so level 1 counts; the high byte 0x01
    // travels along to the texture. The view's first annotation is not touched and keeps its
    // initial word 0x42, which is 0x40 plus the level 2 given at creation.
    ASSERT_TRUE(renderer.setAnnotationState(shownIds[1], 0x0141));

    renderer.updateAnnotationStates(nullptr);
    // Levels 2 and 1 set bits 2 and 1, giving 4 + 2 = 6. The other instance has only the word
    // 0x0203, whose low byte 0x03 lacks 0x40, so its byte stays 0 instead of showing level 3.
    EXPECT_EQ(instances.at(shown)->priorityLevels, uint8_t((1u << 2) | (1u << 1)));
    EXPECT_EQ(instances.at(hidden)->priorityLevels, 0u);
    EXPECT_EQ(instances.at(shown)->statesChanged, 0u);
    EXPECT_EQ(renderer.getPriorityLevelMask(), (1u << 2) | (1u << 1));
    const std::vector<uint16_t> words = readStateTexels(renderer.getInstanceStates());
    EXPECT_EQ(words.at(shownIds[0]), 0x42u);
    EXPECT_EQ(words.at(shownIds[1]), 0x0141u);
    EXPECT_EQ(words.at(hiddenId), 0x0203u);
    // Texel 0 stays zero although three annotations have sent their states, so none of them was
    // given identifier 0.
    EXPECT_EQ(words.at(0), 0u);

    // Unchanged instances keep their bytes and still count in the mask.
    renderer.updateAnnotationStates(nullptr);
    // Nothing changed since the last update, so the mask has to be combined from the bytes stored
    // in the instances. Collecting it from changed instances alone would give 0 here.
    EXPECT_EQ(renderer.getPriorityLevelMask(), (1u << 2) | (1u << 1));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(AnnotationRenderer, IdentifiersWithoutStateTexelAreSkippedWithOneWarning) {
    KX_REQUIRE_GL();
    kxGLCadAnnotationRenderer renderer(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    // Identifiers 262142 .. 262145: two inside the texture, two past it.
    renderer.setNextAnnotationId(kxGLCadAnnotationRenderer::kMaxAnnotationIds - 2);
    const uint32_t id = renderer.addViewInstance(viewOfRectangles(4), identity(), 1);
    // Capturing starts after the instance is added, so the count covers the state update and not
    // the creation.
    kxtest::LogCapture log;
    renderer.updateAnnotationStates(nullptr);
    size_t warnings = 0;
    for (const std::string& line : log.lines())
        warnings += line.find("has no state texel") != std::string::npos;
    // Two identifiers lie past the limit, yet one line is expected: the warning is given per
    // update, not per identifier.
    EXPECT_EQ(warnings, 1u);
    // The level still shows, from the identifiers past the limit too.
    EXPECT_EQ(renderer.getViewInstanceMap().at(id)->priorityLevels, uint8_t(1u << 1));
    const std::vector<uint16_t> words = readStateTexels(renderer.getInstanceStates());
    // Ties the identifier limit to the number of texels, and stops the test before the unchecked
    // indexing below could run past the end.
    ASSERT_EQ(words.size(), size_t(kxGLCadAnnotationRenderer::kMaxAnnotationIds));
    EXPECT_EQ(words[kxGLCadAnnotationRenderer::kMaxAnnotationIds - 2], 0x41u);
    EXPECT_EQ(words[kxGLCadAnnotationRenderer::kMaxAnnotationIds - 1], 0x41u);
}

TEST(AnnotationRenderer, MovedSlotsAreRebuiltAtTheNextStateUpdate) {
    KX_REQUIRE_GL();
    kxGLCadAnnotationRenderer renderer(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    const uint32_t id = renderer.addViewInstance(viewOfRectangles(2), identity(), 1);
    const auto& instance = *renderer.getViewInstanceMap().at(id);
    // Must be a copy: the rebuild changes the renderer's counts, and a reference would compare
    // them with themselves.
    const std::vector<uint32_t> before = renderer.getPreprocessor().getZGroupUseCounts();
    ASSERT_TRUE(renderer.setViewInstanceTransform(id, identity()));
    renderer.updateAnnotationStates(nullptr);
    // The state update does the rebuild itself and clears the mark, so no separate call is needed
    // after a move.
    EXPECT_FALSE(renderer.slotNeedsReprocessing(instance.slot));
    ASSERT_NE(renderer.getSlotData(instance.slot), nullptr);
    EXPECT_EQ(renderer.getSlotData(instance.slot)->annotations.size(), 2u);
    // The rebuild gave its old z-groups back before taking new ones.
    EXPECT_EQ(renderer.getPreprocessor().getZGroupUseCounts(), before);
    // The instance's own bounding volume must be filled again after the rebuild, not left empty.
    EXPECT_FALSE(instance.boundingVolume.isEmpty());
}

}  // namespace
