/*
 * Checks the binary stream form of annotations, views and captures, by round trips and against
 * stored golden files. One path writes a whole node with save and reads it with load, which also
 * links the captures to their views by identifier; the other writes a bare record with saveRecord
 * and reads it with the object's own Load. The golden builders must match the stored files value
 * for value, because the written bytes are compared in full after the identifiers have been
 * replaced. Further tests cut, alter or repeat bytes and expect a null or false result with a
 * message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxSceneContent.h"
#include "kxSvg/kxSvgItems.h"

namespace {

using namespace kx;
using Vec = Wm4::Vector3<float>;

// A node with two views (1 and 2 annotations, the second with text content) and one capture
// listing the second view's annotations 1 and 0.
kxPointer<kxNode> makeGroupNode() {
    kxPointer<kxCadAnnotationMetadata> views(new kxCadAnnotationMetadata());
    for (int v = 0; v < 2; ++v) {
        kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
        view->SetName("view" + std::to_string(v));
        view->setFrame(Vec(1, 2, float(v)), Vec(0, 1, 0), Vec(1, 0, 0));
        for (int a = 0; a <= v; ++a) {
            kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
            annotation->SetName("a" + std::to_string(a));
            annotation->setColor(10, 20, uint8_t(a));
            annotation->setFlags(5);
            annotation->editLineSegments().emplace_back(Vec(0, 0, 0), Vec(1, float(a), 0));
            view->editAnnotations().push_back(annotation);
        }
        views->editViews().push_back(view);
    }
    auto text = std::make_shared<svg::Text>();
    text->text = " 12 mm ";
    auto group = std::make_shared<svg::Group>();
    group->addChild(text);
    // Only annotation 0 of the second view gets content. Annotation 1 has to come back with none,
    // which would reveal content attached to the wrong neighbour.
    views->getViews()[1]->getAnnotations()[0]->setContent(group);

    kxPointer<kxCadCapture> capture(new kxCadCapture());
    capture->SetName("c0");
    // hasCutPlane is not touched, so the round trip can check that the three flags are kept apart:
    // two must come back true and one false.
    capture->hasTarget = capture->hasCamera = true;
    capture->target = Vec(4, 5, 6);
    capture->cameraLocation = Vec(0, 0, 10);
    capture->cameraUp = Vec(0, 1, 0);
    kxCadCapture::kxCadAnnotationViewVisibility visibility;
    visibility.view = views->getViews()[1];
    // The order 1, 0 is the reverse of the storage order, so the test can tell whether the list
    // keeps its own order through writing and linking.
    visibility.annotations = {views->getViews()[1]->getAnnotations()[1],
                              views->getViews()[1]->getAnnotations()[0]};
    visibility.isWhiteList = true;
    capture->visibilities.push_back(visibility);
    kxPointer<kxCadCaptureMetaData> captures(new kxCadCaptureMetaData());
    captures->editCaptures().push_back(capture);

    kxPointer<kxNode> node(new kxNode());
    // The node gets plain pointers while the local kxPointer objects end with this function, so
    // the node has to hold references of its own. Both entries belong on the same node because the
    // capture refers to views that must be in the same stream.
    node->setMetadata(views.get());
    node->setMetadata(captures.get());
    return node;
}

std::vector<char> save(const kxObject& object) {
    std::vector<char> bytes;
    kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    kxBaseStream stream(device);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns the bytes. After a failure the caller still receives whatever was written.
    EXPECT_TRUE(stream.SaveObject(object)) << stream.errorText();
    return bytes;
}

// Null with the stream's message in error when the bytes do not load and link.
kxPointer<kxNode> load(const std::vector<char>& bytes, size_t size, std::string& error) {
    // Reading a node creates its nested objects by type, so the factories must be known before
    // LoadObject. This runs on every call, and the truncation test calls it once per byte, so
    // repeated registration has to be harmless.
    RegisterSceneContentFactories();
    kxIoDeviceByteContainerReadOnly device(bytes.data(), size);
    kxBaseStream stream(device);
    kxRttiInterface* object = stream.LoadObject();
    // Holding the object at once lets the early return below release it when linking fails. On
    // success the returned pointer is built before this one is destroyed, so the node survives the
    // handover.
    kxPointer<kxRttiInterface> hold(object);
    // Loading leaves the references of a capture as identifiers; linkLoadedObjects turns them into
    // pointers once the objects exist. The || keeps linking from running when nothing was loaded.
    if (object == nullptr || !stream.linkLoadedObjects()) {
        error = stream.errorText();
        return nullptr;
    }
    return DynamicCast<kxNode>(object);
}

TEST(AnnotationStreams, NodeWithViewsAndCapturesRoundTrips) {
    kxPointer<kxNode> source = makeGroupNode();
    const std::vector<char> bytes = save(*source);
    std::string error;
    kxPointer<kxNode> node = load(bytes, bytes.size(), error);
    ASSERT_TRUE(node) << error;

    const auto* views = node->getMetadata<kxCadAnnotationMetadata>();
    const auto* captures = node->getMetadata<kxCadCaptureMetaData>();
    ASSERT_NE(views, nullptr);
    ASSERT_NE(captures, nullptr);
    ASSERT_EQ(views->getViews().size(), 2u);
    const kxCadAnnotationView& second = *views->getViews()[1];
    EXPECT_EQ(second.GetName(), "view1");
    // The Z of 1 is the view index that makeGroupNode put there, so it shows that this is the
    // second view; the blue value of 1 further down marks annotation 1 in the same way.
    EXPECT_EQ(second.getOrigin(), Vec(1, 2, 1));
    EXPECT_EQ(second.getNormal(), Vec(0, 1, 0));
    ASSERT_EQ(second.getAnnotations().size(), 2u);
    const kxCadAnnotation& annotation = *second.getAnnotations()[1];
    EXPECT_EQ(annotation.GetName(), "a1");
    EXPECT_EQ(annotation.getColor()[0], 10);
    EXPECT_EQ(annotation.getColor()[2], 1);
    EXPECT_EQ(annotation.getFlags(), 5);
    ASSERT_EQ(annotation.getLineSegments().size(), 1u);
    EXPECT_EQ(annotation.getLineSegments()[0].end, Vec(1, 1, 0));
    EXPECT_FALSE(annotation.getContent());
    ASSERT_TRUE(second.getAnnotations()[0]->getContent());

    ASSERT_EQ(captures->getCaptures().size(), 1u);
    const kxCadCapture& capture = *captures->getCaptures()[0];
    EXPECT_EQ(capture.GetName(), "c0");
    // The fixture does not set captureVersion, so 2 is the value a new capture starts with,
    // carried through the stream.
    EXPECT_EQ(capture.captureVersion, 2u);
    EXPECT_TRUE(capture.hasTarget && capture.hasCamera && !capture.hasCutPlane);
    EXPECT_EQ(capture.target, Vec(4, 5, 6));
    EXPECT_EQ(capture.cameraLocation, Vec(0, 0, 10));
    ASSERT_EQ(capture.visibilities.size(), 1u);
    // The references land on the loaded view and annotations, not on copies.
    EXPECT_EQ(capture.visibilities[0].view.get(), views->getViews()[1].get());
    ASSERT_EQ(capture.visibilities[0].annotations.size(), 2u);
    EXPECT_EQ(capture.visibilities[0].annotations[0].get(), second.getAnnotations()[1].get());
    EXPECT_EQ(capture.visibilities[0].annotations[1].get(), second.getAnnotations()[0].get());
    EXPECT_TRUE(capture.visibilities[0].isWhiteList);
}

std::vector<char> goldenFile(const char* name) {
    // KX_ANNOTATION_GOLDEN has to be defined by the build as the folder text. Binary mode keeps
    // line-end translation away from the bytes. A file that cannot be opened gives an empty
    // vector, which the size checks in the tests catch before its content is used.
    std::ifstream file(std::string(KX_ANNOTATION_GOLDEN) + "/" + name, std::ios::binary);
    return std::vector<char>{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// bytes with the u32 at each offset replaced: a record starts with its object's own identifier.
std::vector<char> withIdentifiers(std::vector<char> bytes,
                                  const std::vector<std::pair<size_t, uint32_t>>& ids) {
    for (const auto& id : ids) {
        // The identifier is written with its low byte first: 0x01020304 becomes 04 03 02 01.
        // Offsets past the end are skipped. The vector is taken by value, so the golden bytes of
        // the caller stay unchanged.
        for (size_t k = 0; k < 4 && id.first + k < bytes.size(); ++k)
            bytes[id.first + k] = char(id.second >> (8 * k));
    }
    return bytes;
}

std::vector<char> saveRecord(const kxObject& object) {
    std::vector<char> bytes;
    kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    kxBaseStream stream(device);
    // Save writes the record alone, whereas save above goes through SaveObject. The golden files
    // hold bare records, so only this form can be compared with them, and load cannot read it
    // back.
    EXPECT_TRUE(object.Save(stream)) << stream.errorText();
    return bytes;
}

kxPointer<kxCadAnnotation> goldenAnnotation() {
    kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
    annotation->SetName("note");
    annotation->setColor(10, 20, 30);
    annotation->setFlags(5);
    // No anchor, leader, arc or dynamic point is set. That keeps the record in the shorter first
    // form; setting one of them here would no longer match annotation.bin.
    annotation->editLineSegments() = {{Vec(0, 0, 0), Vec(1, 0.5f, 0)}, {Vec(-2, 3, 0), Vec(4, -0.25f, 0)}};
    return annotation;
}

void expectGoldenAnnotation(const kxCadAnnotation& loaded) {
    EXPECT_EQ(loaded.GetName(), "note");
    // getColor gives a pointer to three bytes, so they are copied into a vector to be compared by
    // value and not by address. The parentheses around the expected vector keep the commas in its
    // braces from splitting the macro arguments.
    EXPECT_EQ(std::vector<uint8_t>(loaded.getColor(), loaded.getColor() + 3),
              (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(loaded.getFlags(), 5);
    // A failing ASSERT leaves only this helper, and the calling test goes on. Here it keeps the
    // indexing below within the two segments.
    ASSERT_EQ(loaded.getLineSegments().size(), 2u);
    EXPECT_EQ(loaded.getLineSegments()[0].start, Vec(0, 0, 0));
    EXPECT_EQ(loaded.getLineSegments()[0].end, Vec(1, 0.5f, 0));
    EXPECT_EQ(loaded.getLineSegments()[1].start, Vec(-2, 3, 0));
    EXPECT_EQ(loaded.getLineSegments()[1].end, Vec(4, -0.25f, 0));
    EXPECT_FALSE(loaded.getContent());
    // The first form stores no placement, so these are the defaults a new annotation must keep
    // after loading: zero anchor and angle, but a scale of 1.
    EXPECT_EQ(loaded.getAnchor(), Vec(0, 0, 0));
    EXPECT_EQ(loaded.getAngle(), 0.0f);
    EXPECT_EQ(loaded.getScale(), 1.0f);
    EXPECT_TRUE(loaded.getLeaders().empty());
    EXPECT_TRUE(loaded.getArcs().empty());
    EXPECT_TRUE(loaded.getDynamicPoints().empty());
}

// golden/annotation.bin: the record of one annotation without content, stream identifier 7.
TEST(AnnotationStreams, GoldenAnnotationRecordReadsAndIsWhatTheWriterGives) {
    const std::vector<char> golden = goldenFile("annotation.bin");
    // The parts are the identifier, the length and four letters of "note", three colour bytes with
    // the flags, the segment count, two segments of six floats and one closing byte, 69 in all.
    // Stopping here on a wrong size avoids a confusing failure in the reader.
    ASSERT_EQ(golden.size(), 4u + 4 + 4 + 4 + 4 + 2 * 24 + 1);
    kxPointer<kxCadAnnotation> loaded(new kxCadAnnotation());
    kxIoDeviceByteContainerReadOnly device(golden.data(), golden.size());
    kxBaseStream stream(device);
    ASSERT_TRUE(loaded->Load(stream)) << stream.errorText();
    // Load could succeed and still leave bytes unread, so the end of the record is checked
    // separately.
    EXPECT_EQ(stream.remainingBytes(), 0);
    expectGoldenAnnotation(*loaded);

    // The writer is tested with a freshly built annotation, not the loaded one, so an error shared
    // by reader and writer cannot cancel itself out.
    const kxPointer<kxCadAnnotation> annotation = goldenAnnotation();
    EXPECT_EQ(saveRecord(*annotation), withIdentifiers(golden, {{0, annotation->GetID()}}));
}

kxPointer<kxCadAnnotation> goldenVersion1Annotation() {
    kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
    annotation->SetName("lead");
    annotation->setColor(1, 2, 3);
    // 128 needs the top bit of the flag byte, so it would come back negative if the byte were read
    // as signed.
    annotation->setFlags(128);
    annotation->editLineSegments() = {{Vec(0, 0, 0), Vec(1, 1, 0)}};
    annotation->setAnchor(Vec(0.5f, 1, -2));
    annotation->setAngle(1.5f);
    annotation->setScale(2);
    kxCadAnnotation::Leader leader;
    leader.origin = Vec(1, 2, 3);
    annotation->editLeaders().push_back(leader);
    annotation->editArcs() = {{Vec(0, 0, 1), 2, 4.5f, 1.5f}, {Vec(-1, 0.25f, 0), 0.5f, 0, 0}};
    annotation->editDynamicPoints() = {{Vec(1, 1, 1), Wm4::Vector2<float>(0.5f, -0.5f)},
                                       {Vec(0, -3, 2), Wm4::Vector2<float>(0, 8)}};
    return annotation;
}

// golden/annotation_v1.bin: a record of version 1 with placement, a leader without drawing, two
// arcs and two dynamic points, stream identifier 9.
TEST(AnnotationStreams, GoldenVersion1RecordReadsAndIsWhatTheWriterGives) {
    const std::vector<char> golden = goldenFile("annotation_v1.bin");
    // After the identifier, the name, the colour with flags and one segment comes a single header
    // byte, then 20 bytes for anchor, angle and scale. The leader takes 13, an origin of 12 and
    // one byte for the absent drawing; arcs take 24 each and dynamic points 20. Together that is
    // 178 bytes.
    ASSERT_EQ(golden.size(), 4u + 8 + 4 + 4 + 24 + 1 + 20 + 4 + 13 + 4 + 2 * 24 + 4 + 2 * 20);
    kxPointer<kxCadAnnotation> loaded(new kxCadAnnotation());
    kxIoDeviceByteContainerReadOnly device(golden.data(), golden.size());
    kxBaseStream stream(device);
    ASSERT_TRUE(loaded->Load(stream)) << stream.errorText();
    EXPECT_EQ(stream.remainingBytes(), 0);
    EXPECT_EQ(loaded->GetName(), "lead");
    EXPECT_EQ(loaded->getFlags(), 128);
    ASSERT_EQ(loaded->getLineSegments().size(), 1u);
    EXPECT_EQ(loaded->getLineSegments()[0].end, Vec(1, 1, 0));
    EXPECT_FALSE(loaded->getContent());
    EXPECT_EQ(loaded->getAnchor(), Vec(0.5f, 1, -2));
    EXPECT_EQ(loaded->getAngle(), 1.5f);
    EXPECT_EQ(loaded->getScale(), 2.0f);
    ASSERT_EQ(loaded->getLeaders().size(), 1u);
    EXPECT_EQ(loaded->getLeaders()[0].origin, Vec(1, 2, 3));
    EXPECT_FALSE(loaded->getLeaders()[0].drawing);
    ASSERT_EQ(loaded->getArcs().size(), 2u);
    EXPECT_EQ(loaded->getArcs()[0].center, Vec(0, 0, 1));
    EXPECT_EQ(loaded->getArcs()[0].radius, 2.0f);
    EXPECT_EQ(loaded->getArcs()[0].startAngle, 4.5f);
    EXPECT_EQ(loaded->getArcs()[0].endAngle, 1.5f);
    EXPECT_EQ(loaded->getArcs()[1].center, Vec(-1, 0.25f, 0));
    EXPECT_EQ(loaded->getArcs()[1].radius, 0.5f);
    ASSERT_EQ(loaded->getDynamicPoints().size(), 2u);
    EXPECT_EQ(loaded->getDynamicPoints()[0].point, Vec(1, 1, 1));
    EXPECT_EQ(loaded->getDynamicPoints()[0].offset, Wm4::Vector2<float>(0.5f, -0.5f));
    EXPECT_EQ(loaded->getDynamicPoints()[1].point, Vec(0, -3, 2));
    EXPECT_EQ(loaded->getDynamicPoints()[1].offset, Wm4::Vector2<float>(0, 8));

    const kxPointer<kxCadAnnotation> annotation = goldenVersion1Annotation();
    EXPECT_EQ(saveRecord(*annotation), withIdentifiers(golden, {{0, annotation->GetID()}}));
}

// Content and leader drawings survive the record; a cut anywhere and a version from the future fail
// with a message.
TEST(AnnotationStreams, Version1RecordWithDrawingsRoundTripsAndRefusesDamage) {
    kxPointer<kxCadAnnotation> annotation = goldenVersion1Annotation();
    auto text = std::make_shared<svg::Text>();
    text->text = "R5";
    auto group = std::make_shared<svg::Group>();
    group->addChild(text);
    annotation->setContent(group);
    kxCadAnnotation::Leader drawn;
    drawn.drawing = group;
    drawn.origin = Vec(-4, 0, 0);
    // The leader with a drawing follows the one without, so the reader has to handle both kinds in
    // one list and keep its place in the bytes between them.
    annotation->editLeaders().push_back(drawn);
    const std::vector<char> bytes = saveRecord(*annotation);

    kxPointer<kxCadAnnotation> loaded(new kxCadAnnotation());
    {
        // The inner block ends this device and stream before the same names are declared again
        // near the end of the test.
        kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
        kxBaseStream stream(device);
        ASSERT_TRUE(loaded->Load(stream)) << stream.errorText();
        EXPECT_EQ(stream.remainingBytes(), 0);
    }
    ASSERT_TRUE(loaded->getContent());
    ASSERT_EQ(loaded->getLeaders().size(), 2u);
    EXPECT_FALSE(loaded->getLeaders()[0].drawing);
    ASSERT_TRUE(loaded->getLeaders()[1].drawing);
    EXPECT_EQ(loaded->getLeaders()[1].origin, Vec(-4, 0, 0));
    // The drawing comes back inside the SVG document that holds it.
    std::vector<const svg::ItemInterface*> pending{loaded->getLeaders()[1].drawing.get()};
    std::vector<std::string> texts;
    // An explicit stack walks the tree, so the test does not depend on how many levels the reader
    // wraps around the text. The stack only borrows plain pointers; loaded keeps the items alive
    // meanwhile.
    while (!pending.empty()) {
        const svg::ItemInterface* item = pending.back();
        pending.pop_back();
        if (item->getKind() == svg::KindText) {
            texts.push_back(static_cast<const svg::Text*>(item)->text);
        } else if (const auto* node = dynamic_cast<const svg::Node*>(item)) {
            for (const svg::ItemInterfacePointer& child : node->getChildren()) pending.push_back(child.get());
        }
    }
    EXPECT_EQ(texts, std::vector<std::string>{"R5"});
    EXPECT_EQ(loaded->getArcs().size(), 2u);
    EXPECT_EQ(loaded->getDynamicPoints().size(), 2u);

    // The sizes run from 0 to one byte less than the full record, as the full one is valid. Each
    // attempt gets a new annotation and stream, so no state or error text from an earlier cut can
    // influence the result.
    for (size_t size = 0; size < bytes.size(); ++size) {
        kxPointer<kxCadAnnotation> cut(new kxCadAnnotation());
        kxIoDeviceByteContainerReadOnly device(bytes.data(), size);
        kxBaseStream stream(device);
        EXPECT_FALSE(cut->Load(stream)) << size;
        EXPECT_FALSE(stream.errorText().empty()) << size;
    }

    std::vector<char> future = goldenFile("annotation_v1.bin");
    // This is the offset of the header byte, 44: identifier, name, colour with flags, segment
    // count and one segment come before it. It has to follow any change to
    // goldenVersion1Annotation that alters these sizes.
    const size_t headerAt = 4 + 8 + 4 + 4 + 24;
    ASSERT_EQ(future.at(headerAt), 2);
    // The byte is twice the version when there is no content: 2 is version 1, so 4 announces
    // version 2, which the expected message names. Writing 3 would not raise the version.
    future[headerAt] = 4;
    kxIoDeviceByteContainerReadOnly device(future.data(), future.size());
    kxBaseStream stream(device);
    kxPointer<kxCadAnnotation> refused(new kxCadAnnotation());
    EXPECT_FALSE(refused->Load(stream));
    EXPECT_EQ(stream.errorText(), "Fail to load annotation: unknown record version 2");
}

// golden/view.bin: a view holding the annotation of annotation.bin; capture.bin: a capture without
// visibilities.
TEST(AnnotationStreams, GoldenViewAndCaptureRecordsReadAndAreWhatTheWriterGives) {
    // A view creates its nested annotation through the factories, unlike the tests above that load
    // straight into an annotation they made themselves.
    RegisterSceneContentFactories();
    const std::vector<char> viewBytes = goldenFile("view.bin");
    // Identifier, name with its length, three vectors of 12 bytes for the frame, the annotation
    // count, 22 bytes ahead of the nested record, and then the same 69 bytes that annotation.bin
    // has.
    ASSERT_EQ(viewBytes.size(), 4u + 8 + 36 + 4 + 22 + 69);
    kxPointer<kxCadAnnotationView> loadedView(new kxCadAnnotationView());
    {
        kxIoDeviceByteContainerReadOnly device(viewBytes.data(), viewBytes.size());
        kxBaseStream stream(device);
        ASSERT_TRUE(loadedView->Load(stream)) << stream.errorText();
        EXPECT_TRUE(stream.linkLoadedObjects()) << stream.errorText();
        EXPECT_EQ(stream.remainingBytes(), 0);
    }
    EXPECT_EQ(loadedView->GetName(), "view");
    EXPECT_EQ(loadedView->getOrigin(), Vec(1, 2, 3));
    EXPECT_EQ(loadedView->getNormal(), Vec(0, 1, 0));
    EXPECT_EQ(loadedView->getXDirection(), Vec(1, 0, 0));
    ASSERT_EQ(loadedView->getAnnotations().size(), 1u);
    expectGoldenAnnotation(*loadedView->getAnnotations()[0]);

    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    view->SetName("view");
    view->setFrame(Vec(1, 2, 3), Vec(0, 1, 0), Vec(1, 0, 0));
    view->editAnnotations().push_back(goldenAnnotation());
    // The nested annotation carries an identifier of its own at offset 74, so two places must be
    // replaced before the bytes can match.
    const size_t nestedRecordAt = 4 + 8 + 36 + 4 + 22;
    EXPECT_EQ(saveRecord(*view),
              withIdentifiers(viewBytes,
                              {{0, view->GetID()}, {nestedRecordAt, view->getAnnotations()[0]->GetID()}}));

    const std::vector<char> captureBytes = goldenFile("capture.bin");
    // Identifier, "c0" with its length, the capture version, five vectors of 12 bytes, one byte
    // for each of three flags, and a visibility count: 81 bytes.
    ASSERT_EQ(captureBytes.size(), 4u + 6 + 4 + 60 + 3 + 4);
    kxPointer<kxCadCapture> loadedCapture(new kxCadCapture());
    {
        kxIoDeviceByteContainerReadOnly device(captureBytes.data(), captureBytes.size());
        kxBaseStream stream(device);
        ASSERT_TRUE(loadedCapture->Load(stream)) << stream.errorText();
        EXPECT_EQ(stream.remainingBytes(), 0);
    }
    EXPECT_EQ(loadedCapture->GetName(), "c0");
    EXPECT_EQ(loadedCapture->captureVersion, 2u);
    EXPECT_EQ(loadedCapture->target, Vec(4, 5, 6));
    // The camera values come back although hasCamera is false: the record stores the vectors
    // whatever the flags say. The capture built below sets them without the flag for the same
    // reason.
    EXPECT_EQ(loadedCapture->cameraLocation, Vec(0, 0, 10));
    EXPECT_EQ(loadedCapture->cameraUp, Vec(0, 1, 0));
    EXPECT_EQ(loadedCapture->cutPlaneOrigin, Vec(0.5f, 0.25f, 0));
    EXPECT_EQ(loadedCapture->cutPlaneNormal, Vec(0, 0, -1));
    EXPECT_TRUE(loadedCapture->hasTarget);
    EXPECT_FALSE(loadedCapture->hasCamera);
    EXPECT_TRUE(loadedCapture->hasCutPlane);
    EXPECT_TRUE(loadedCapture->visibilities.empty());

    kxPointer<kxCadCapture> capture(new kxCadCapture());
    capture->SetName("c0");
    capture->target = Vec(4, 5, 6);
    capture->cameraLocation = Vec(0, 0, 10);
    capture->cameraUp = Vec(0, 1, 0);
    capture->cutPlaneOrigin = Vec(0.5f, 0.25f, 0);
    capture->cutPlaneNormal = Vec(0, 0, -1);
    capture->hasTarget = capture->hasCutPlane = true;
    EXPECT_EQ(saveRecord(*capture), withIdentifiers(captureBytes, {{0, capture->GetID()}}));
}

TEST(AnnotationStreams, EveryTruncationFails) {
    const std::vector<char> bytes = save(*makeGroupNode());
    // The node record ends with its child count, so even a cut of one byte removes something the
    // reader needs. The message is checked too, because a null result alone would not tell the
    // caller what went wrong.
    for (size_t size = 0; size < bytes.size(); ++size) {
        std::string error;
        EXPECT_FALSE(load(bytes, size, error)) << size;
        EXPECT_FALSE(error.empty()) << size;
    }
}

TEST(AnnotationStreams, CaptureOfAViewOutsideTheStreamFailsToLink) {
    kxPointer<kxNode> node = makeGroupNode();
    // The captures alone: their view identifiers name nothing in the stream.
    kxPointer<kxNode> lone(new kxNode());
    // The captures are now shared by both nodes, and their view stays alive through the first one.
    // Only the stream lacks the view, so loading the records works and it is the linking step that
    // has to fail.
    lone->setMetadata(node->getMetadata<kxCadCaptureMetaData>());
    const std::vector<char> bytes = save(*lone);
    std::string error;
    EXPECT_FALSE(load(bytes, bytes.size(), error));
    EXPECT_EQ(error, "Fail to link capture 'c0': unknown view");
}

TEST(AnnotationStreams, TwoMetadataEntriesOfOneTypeAreRefused) {
    // A node record naming its annotation metadata twice, built by repeating the entry's bytes.
    kxPointer<kxNode> node(new kxNode());
    kxPointer<kxCadAnnotationMetadata> views(new kxCadAnnotationMetadata());
    node->setMetadata(views.get());
    const std::vector<char> once = save(*node);
    const std::vector<char> entry = save(*views);
    // The node record ends with its metadata entry, then the child count (4 bytes).
    ASSERT_GT(once.size(), entry.size() + 4);
    const size_t entryAt = once.size() - 4 - entry.size();
    // Confirms the assumed layout before the bytes are spliced: the node stores the entry exactly
    // as save writes it on its own, identifier included, because both come from the same object.
    ASSERT_TRUE(std::equal(entry.begin(), entry.end(), once.begin() + long(entryAt)));
    std::vector<char> twice(once.begin(), once.begin() + long(entryAt));
    twice.insert(twice.end(), entry.begin(), entry.end());
    twice.insert(twice.end(), entry.begin(), entry.end());
    twice.insert(twice.end(), once.end() - 4, once.end());
    // The copied front part ends with the count, so its four bytes lie directly before the first
    // entry. With the low byte first, changing that one byte from 1 to 2 changes the whole number,
    // and the stream then announces the two entries it really holds.
    const size_t countAt = entryAt - 4;  // u32 metadata count before the entries
    ASSERT_EQ(twice[countAt], 1);
    twice[countAt] = 2;
    std::string error;
    EXPECT_FALSE(load(twice, twice.size(), error));
    EXPECT_NE(error.find("two metadata entries of one type"), std::string::npos) << error;
}

}  // namespace
