/*
 * Exercises the annotation classes in memory: conversion to and from a variant map, transformation
 * of a view, and deep copies that keep cross references intact. makeView builds the common
 * fixture, whose values depend on the annotation index, so a mixed-up element shows in the
 * comparisons. The reading tests call FromVariantMap and look at both the result and the error
 * list, since a refusal is a null result plus a message. The copy test depends on order: copying
 * the views fills the maps that copying the captures then needs.
 */
#include <gtest/gtest.h>

#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxSvg/kxSvgItems.h"

namespace {

using kx::kxCadAnnotation;
using kx::kxCadAnnotationMetadata;
using kx::kxCadAnnotationView;
using kx::kxCadCapture;
using kx::kxCadCaptureMetaData;
using kx::kxPointer;
using kx::kxVariant;
using Vec = Wm4::Vector3<float>;

// The index goes into the name, the green channel and the X of the segment end: with the name
// "front", annotation 1 is "front/a1", has colour (255, 1, 7) and ends its segment at (1, 1, 0).
// Tests below compare against these numbers, so a change here has to be carried over to them.
kxPointer<kxCadAnnotationView> makeView(const std::string& name, int annotationCount) {
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    view->SetName(name);
    view->setFrame(Vec(1, 2, 3), Vec(0, 0, 1), Vec(1, 0, 0));
    for (int i = 0; i < annotationCount; ++i) {
        kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
        annotation->SetName(name + "/a" + std::to_string(i));
        annotation->setColor(255, uint8_t(i), 7);
        annotation->setFlags(3);
        annotation->editLineSegments().emplace_back(Vec(0, 0, 0), Vec(float(i), 1, 0));
        view->editAnnotations().push_back(annotation);
    }
    return view;
}

TEST(kxCadAnnotationView, VariantFormRoundTripsWithSvgContent) {
    kxPointer<kxCadAnnotationView> view = makeView("front", 2);
    auto group = std::make_shared<kx::svg::Group>();
    auto text = std::make_shared<kx::svg::Text>();
    text->text = "R 12.5";
    group->addChild(text);
    // Content goes to annotation 1 only, so one trip covers both an annotation with a drawing and
    // one whose content must stay null.
    view->getAnnotations()[1]->setContent(group);

    kxVariant::kxVariantMapImpl map;
    ASSERT_TRUE(view->saveToVariantMap(map));
    EXPECT_EQ(map["name"].toString(), "front");
    ASSERT_TRUE(map["annotations"].isList());

    std::list<std::string> errors, warnings;
    kxPointer<kxCadAnnotationView> back(kxCadAnnotationView::FromVariantMap(map, errors, warnings));
    // The message is built only when the check fails, and even then front() may not be called on
    // an empty list, hence the test for empty().
    ASSERT_TRUE(back) << (errors.empty() ? "" : errors.front());
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(back->GetName(), "front");
    EXPECT_EQ(back->getOrigin(), Vec(1, 2, 3));
    ASSERT_EQ(back->getAnnotations().size(), 2u);
    const kxCadAnnotation& second = *back->getAnnotations()[1];
    EXPECT_EQ(second.GetName(), "front/a1");
    EXPECT_EQ(second.getColor()[1], 1);
    EXPECT_EQ(second.getFlags(), 3);
    ASSERT_EQ(second.getLineSegments().size(), 1u);
    EXPECT_EQ(second.getLineSegments()[0].end, Vec(1, 1, 0));
    ASSERT_TRUE(second.getContent());
    // The content comes back as the SVG document that holds the written tree.
    ASSERT_EQ(second.getContent()->getKind(), kx::svg::KindDocument);
    // The static_cast has no check of its own. It relies on the ASSERT on the kind just before it,
    // which leaves the test if the item is something else; the casts further down follow the same
    // pattern.
    const auto& top = static_cast<const kx::svg::Node&>(*second.getContent()).getChildren();
    ASSERT_EQ(top.size(), 1u);
    ASSERT_EQ(top[0]->getKind(), kx::svg::KindGroup);
    const auto& children = static_cast<const kx::svg::Node&>(*top[0]).getChildren();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(children[0]->getKind(), kx::svg::KindText);
    EXPECT_EQ(static_cast<const kx::svg::Text&>(*children[0]).text, "R 12.5");
    EXPECT_FALSE(back->getAnnotations()[0]->getContent());
}

// Each case takes the map of a valid view and replaces one key, so the single expected error can
// come only from that key. The name key stays intact, which is why the messages can quote the view
// as 'v'.
TEST(kxCadAnnotationView, FromVariantMapRefusesMalformedEntries) {
    struct Case {
        const char* what;
        const char* key;
        kxVariant value;
        const char* error;
    };
    kxVariant::kxVariantListImpl twoNumbers;
    twoNumbers.emplace_back(1.0);
    twoNumbers.emplace_back(2.0);
    kxVariant::kxVariantListImpl notAnObject;
    // This is a proper list whose one element is the integer 5, so it passes the check for an
    // array and fails only at the check of the element.
    notAnObject.emplace_back(5);
    const Case cases[] = {
        {"short origin", "origin", kxVariant(twoNumbers), "Fail to parse 'origin' in annotation view 'v'"},
        {"annotations not a list", "annotations", kxVariant(3),
         "'annotations' should be an array in annotation view 'v'"},
        {"annotation not an object", "annotations", kxVariant(notAnObject),
         "annotation should be an object in annotation view 'v'"},
    };
    for (const Case& c : cases) {
        kxVariant::kxVariantMapImpl map;
        makeView("v", 1)->saveToVariantMap(map);
        map[c.key] = c.value;
        std::list<std::string> errors, warnings;
        EXPECT_EQ(kxCadAnnotationView::FromVariantMap(map, errors, warnings), nullptr) << c.what;
        // Exactly one message is expected, so reading must not report the same fault again on its
        // way out. The ASSERT also protects the call of front() that follows.
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_EQ(errors.front(), c.error) << c.what;
    }
}

// Here the map holds nothing but the key under test. Since exactly one error is expected, the
// missing name and the other absent keys must not be reported as errors themselves.
TEST(kxCadAnnotation, FromVariantMapChecksValueRanges) {
    struct Case {
        const char* key;
        kxVariant value;
        const char* error;
    };
    kxVariant::kxVariantListImpl badColor;
    // The length of 3 is right and 1 and 2 are in range; 256 is one more than an 8-bit channel can
    // hold, so the range check alone has to refuse it.
    for (int v : {1, 2, 256}) badColor.emplace_back(v);
    kxVariant::kxVariantListImpl badSegments;
    // A list holding one empty list serves three keys: as a segment or an arc it has 0 numbers
    // instead of 6, and as a leader it is not an object.
    badSegments.emplace_back(kxVariant::kxVariantListImpl());
    auto listOf = [](size_t count, const kxVariant& value) {
        kxVariant::kxVariantListImpl list;
        for (size_t i = 0; i < count; ++i) list.push_back(value);
        return list;
    };
    const kxVariant::kxVariantListImpl leaderWithoutOrigin =
        listOf(1, kxVariant(kxVariant::kxVariantMapImpl()));
    kxVariant::kxVariantMapImpl badDrawing;
    // The origin is valid on purpose, so the failure has to come from the cut-off SVG text and not
    // from the check of the origin.
    badDrawing["origin"] = kxCadAnnotation::Vector3fToJson(Vec(0, 0, 0));
    badDrawing["svg"] = "<path d=";
    const kxVariant::kxVariantListImpl leaderWithBadDrawing = listOf(1, kxVariant(badDrawing));
    // Six numbers are right for a segment or an arc but one too many for a dynamic point, which
    // takes 3 for the point and 2 for the offset.
    const kxVariant::kxVariantListImpl sixNumbers = listOf(1, kxVariant(listOf(6, kxVariant(1.0))));
    // The count of six is right here but the elements are texts. Reading must refuse "1" and not
    // convert it to a number.
    const kxVariant::kxVariantListImpl sixTexts = listOf(1, kxVariant(listOf(6, kxVariant("1"))));
    const Case cases[] = {
        {"color", kxVariant(badColor), "annotation color should be an array of 3 integers"},
        {"flags", kxVariant(-1), "annotation flags should be an integer from 0 to 255"},
        {"segments", kxVariant(badSegments), "annotation segment should be an array of 6 numbers"},
        {"svg", kxVariant("<notsvg/>"), "Fail to read annotation content : "},
        {"anchor", kxVariant(1.0), "annotation anchor should be an array of 3 numbers"},
        {"angle", kxVariant("1"), "annotation angle should be a number"},
        {"scale", kxVariant(kxVariant::kxVariantListImpl()), "annotation scale should be a number"},
        {"leaders", kxVariant(2), "annotation leaders should be an array"},
        {"leaders", kxVariant(badSegments),
         "annotation leader should be an object with an origin of 3 numbers"},
        {"leaders", kxVariant(leaderWithoutOrigin), "annotation leader should be an object with an origin"},
        {"leaders", kxVariant(leaderWithBadDrawing), "Fail to read annotation leader : "},
        {"arcs", kxVariant(badSegments), "annotation arc should be an array of 6 numbers"},
        {"arcs", kxVariant(sixTexts), "annotation arc should be an array of 6 numbers"},
        {"dynamicPoints", kxVariant(sixNumbers), "annotation dynamic point should be an array of 5 numbers"},
    };
    for (const Case& c : cases) {
        kxVariant::kxVariantMapImpl map;
        map[c.key] = c.value;
        std::list<std::string> errors;
        EXPECT_EQ(kxCadAnnotation::FromVariantMap(map, errors), nullptr) << c.key;
        ASSERT_EQ(errors.size(), 1u) << c.key;
        // With a start position of 0, rfind can match only at the beginning, so it returns 0 for a
        // prefix and npos otherwise. A prefix is enough because texts such as "Fail to read
        // annotation content : " leave room for details after them. It also means that the shorter
        // leader message would accept the longer one with "of 3 numbers".
        EXPECT_EQ(errors.front().rfind(c.error, 0), 0u) << errors.front();
    }
}

// The leader keys as a producer writes them by hand; the written form gives them back.
TEST(kxCadAnnotation, LeadersArcsAndDynamicPointsReadAndRoundTrip) {
    using List = kxVariant::kxVariantListImpl;
    using Map = kxVariant::kxVariantMapImpl;
    auto numbers = [](std::initializer_list<double> values) {
        List list;
        for (double v : values) list.emplace_back(v);
        return list;
    };
    Map drawn;
    drawn["origin"] = numbers({1, 2, 3});
    drawn["svg"] = R"(<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0 L4 0"/></svg>)";
    Map bare;
    bare["origin"] = numbers({0, 0, -1});
    Map map;
    map["name"] = "leader";
    map["anchor"] = numbers({0.5, 0.25, 2});
    map["angle"] = 1.5;
    // An integer variant, unlike the doubles around it: a scale written as 3 must be read as 3.0f.
    map["scale"] = kxVariant(3);
    auto listOf = [](std::initializer_list<kxVariant> values) {
        List list;
        for (const kxVariant& v : values) list.push_back(v);
        return list;
    };
    map["leaders"] = listOf({kxVariant(drawn), kxVariant(bare)});
    // The six numbers are centre (0, 0, 1), radius 2, start angle 4.5 and end angle 1.5. The start
    // is larger than the end, so reading must neither sort nor normalise the two angles.
    map["arcs"] = listOf({kxVariant(numbers({0, 0, 1, 2, 4.5, 1.5}))});
    map["dynamicPoints"] =
        listOf({kxVariant(numbers({1, 2, 3, 0.5, -4})), kxVariant(numbers({0, 0, 0, 0, 0}))});

    std::list<std::string> errors;
    kxPointer<kxCadAnnotation> annotation(kxCadAnnotation::FromVariantMap(map, errors));
    ASSERT_TRUE(annotation) << (errors.empty() ? "" : errors.front());
    // Values such as 0.5, 0.25 and 1.5 have an exact float form, so the narrowing from double
    // loses nothing and plain equality works here and below.
    EXPECT_EQ(annotation->getAnchor(), Vec(0.5f, 0.25f, 2));
    EXPECT_EQ(annotation->getAngle(), 1.5f);
    EXPECT_EQ(annotation->getScale(), 3.0f);
    ASSERT_EQ(annotation->getLeaders().size(), 2u);
    EXPECT_EQ(annotation->getLeaders()[0].origin, Vec(1, 2, 3));
    EXPECT_TRUE(annotation->getLeaders()[0].drawing);
    EXPECT_FALSE(annotation->getLeaders()[1].drawing);
    ASSERT_EQ(annotation->getArcs().size(), 1u);
    EXPECT_EQ(annotation->getArcs()[0].center, Vec(0, 0, 1));
    EXPECT_EQ(annotation->getArcs()[0].radius, 2.0f);
    EXPECT_EQ(annotation->getArcs()[0].startAngle, 4.5f);
    EXPECT_EQ(annotation->getArcs()[0].endAngle, 1.5f);
    ASSERT_EQ(annotation->getDynamicPoints().size(), 2u);
    EXPECT_EQ(annotation->getDynamicPoints()[0].point, Vec(1, 2, 3));
    EXPECT_EQ(annotation->getDynamicPoints()[0].offset, Wm4::Vector2<float>(0.5f, -4));

    Map written;
    ASSERT_TRUE(annotation->saveToVariantMap(written));
    // The error list from the first read is passed on without being cleared, so the check for
    // empty() below covers both reads.
    kxPointer<kxCadAnnotation> back(kxCadAnnotation::FromVariantMap(written, errors));
    ASSERT_TRUE(back);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(back->getAnchor(), annotation->getAnchor());
    EXPECT_EQ(back->getScale(), 3.0f);
    ASSERT_EQ(back->getLeaders().size(), 2u);
    EXPECT_TRUE(back->getLeaders()[0].drawing);
    EXPECT_EQ(back->getLeaders()[1].origin, Vec(0, 0, -1));
    EXPECT_EQ(back->getArcs()[0].endAngle, 1.5f);
    EXPECT_EQ(back->getDynamicPoints()[1].offset, Wm4::Vector2<float>(0, 0));

    // Without leader data the written form keeps the first form's keys only.
    kxPointer<kxCadAnnotation> plain(new kxCadAnnotation());
    // The map still holds the keys of the previous save, among them "anchor" and "leaders". The
    // zero counts below therefore also require that saving drops the old entries and does not
    // merely add to them.
    ASSERT_TRUE(plain->saveToVariantMap(written));
    for (const char* key : {"anchor", "angle", "scale", "leaders", "arcs", "dynamicPoints"}) {
        EXPECT_EQ(written.count(key), 0u) << key;
    }
}

TEST(kxCadAnnotationView, TransformMovesTheFrameOnly) {
    kxPointer<kxCadAnnotationView> view = makeView("v", 1);
    kx::kxGenericTransformation<float> t;
    Wm4::Matrix3<float> rotation(0, -1, 0, 1, 0, 0, 0, 0, 1);  // +90 degrees about Z
    t.SetRotate(rotation);
    t.SetUniformScale(2.0f);
    t.SetTranslate(Vec(10, 0, 0));
    view->transform(t);
    // The order is rotate, scale, then translate: (1, 2, 3) turns into (-2, 1, 3), doubles to (-4,
    // 2, 6) and moves to (6, 2, 6). Translating first would give (-4, 22, 6). These small whole
    // numbers are exact in float, so == is usable.
    EXPECT_TRUE(view->getOrigin().X() == 6.0f && view->getOrigin().Y() == 2.0f &&
                view->getOrigin().Z() == 6.0f);
    EXPECT_NEAR(view->getXDirection().Y(), 1.0f, 1e-6f);  // unit again despite the scale
    EXPECT_NEAR(view->getNormal().Z(), 1.0f, 1e-6f);
    // The segment keeps the value makeView gave it for index 0. Had it been transformed along with
    // the frame, its end would be (8, 0, 0).
    EXPECT_EQ(view->getAnnotations()[0]->getLineSegments()[0].end, Vec(0, 1, 0));
}

TEST(kxCadCaptureMetaData, DeepCopyRepointsReferencesOrFails) {
    kxPointer<kxCadAnnotationMetadata> views(new kxCadAnnotationMetadata());
    views->editViews().push_back(makeView("v0", 1));
    views->editViews().push_back(makeView("v1", 3));
    kxPointer<kxCadCaptureMetaData> captures(new kxCadCaptureMetaData());
    kxPointer<kxCadCapture> capture(new kxCadCapture());
    capture->SetName("c");
    capture->hasTarget = true;
    capture->target = Vec(4, 5, 6);
    kxCadCapture::kxCadAnnotationViewVisibility visibility;
    visibility.view = views->getViews()[1];
    // Annotations 2 and 0 are listed out of storage order and 1 is left out, so a copy that
    // matched references by position and not through the maps would be noticed.
    visibility.annotations = {views->getViews()[1]->getAnnotations()[2],
                              views->getViews()[1]->getAnnotations()[0]};
    visibility.isWhiteList = true;
    capture->visibilities.push_back(visibility);
    captures->editCaptures().push_back(capture);

    kxCadAnnotationMetadata::CopyMaps maps;
    kxPointer<kxCadAnnotationMetadata> viewsCopy(views->deepCopy(&maps));
    ASSERT_EQ(viewsCopy->getViews().size(), 2u);
    EXPECT_NE(viewsCopy->getViews()[1].get(), views->getViews()[1].get());
    EXPECT_EQ(maps.views.size(), 2u);
    // 1 annotation of "v0" plus 3 of "v1": the maps cover the annotations of both views, not just
    // the two that the capture names.
    EXPECT_EQ(maps.annotations.size(), 4u);

    kxPointer<kxCadCaptureMetaData> capturesCopy(captures->deepCopy(maps));
    ASSERT_TRUE(capturesCopy);
    const kxCadCapture& copied = *capturesCopy->getCaptures()[0];
    EXPECT_EQ(copied.GetName(), "c");
    EXPECT_EQ(copied.target, Vec(4, 5, 6));
    ASSERT_EQ(copied.visibilities.size(), 1u);
    EXPECT_EQ(copied.visibilities[0].view.get(), viewsCopy->getViews()[1].get());
    EXPECT_EQ(copied.visibilities[0].annotations[0].get(),
              viewsCopy->getViews()[1]->getAnnotations()[2].get());
    EXPECT_EQ(copied.visibilities[0].annotations[1].get(),
              viewsCopy->getViews()[1]->getAnnotations()[0].get());
    EXPECT_TRUE(copied.visibilities[0].isWhiteList);

    // A capture naming an annotation outside the copied views cannot be re-pointed.
    capture->visibilities[0].annotations.push_back(makeView("other", 1)->getAnnotations()[0]);
    // The view and the first two annotations still resolve through the unchanged maps, so one
    // unknown reference is enough to make the whole copy null.
    EXPECT_EQ(captures->deepCopy(maps), nullptr);
}

}  // namespace
