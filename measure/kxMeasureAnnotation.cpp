/*
 * Turns a measure's two end points into something a scene graph can show: the given node is
 * emptied, then refilled with helper lines as children and one annotation as metadata. The steps
 * depend on each other: the frame must exist before the view takes it, and the text must be
 * measured before the dimension line can tell where it goes. The dimension line is flat, in the
 * annotation's frame, while the helper lines use the placed points directly.
 */
#include <cmath>
#include <limits>
#include <memory>

#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxAnnotation/kxCadAnnotationView.h"
#include "kxAnnotation/kxTextLayout.h"
#include "kxMeasurementObject.h"
#include "kxSceneGraph/kxLine.h"

namespace kx {

namespace {

using MeasureRenderingParameters = kxMeasurementObject::MeasureRenderingParameters;

// The negated test also catches a NaN length, and the second test a length so tiny that its
// reciprocal overflows to infinity. Such input yields a vector that adds no displacement.
Vector3f normalizedOrZero(const Vector3f& v) {
    const float length = v.Length();
    if (!(length > 0.0f) || !std::isfinite(1.0f / length)) return Vector3f::ZERO;
    return v / length;
}

kxLine* lineOf(const Vector3f* points, const uint32_t* indices, int count) {
    kxLine* line = new kxLine(count, count, false);
    for (int i = 0; i < count; ++i) {
        line->getVBuffer()->Position3(i) = points[i];
        line->getIBuffer()->GetData()[i] = indices[i];
    }
    return line;
}

void attach(kxNode& node, kxLine* line) {
    line->UpdateMS(false, false, -2);
    node.AttachChild(line);
}

// The annotation frame of a measure from first to second when parameters has none: origin at first,
// direction along the measure, normal across it and the up direction (or, for a measure along up
// or of no length, the axis facing the view most that is not along up).
void chooseFrame(const Vector3f& first, const Vector3f& second, const Vector3f& upDirection,
                 const Vector3f& viewDirection, MeasureRenderingParameters& parameters) {
    // A complete frame is kept as it is, origin included, even if an earlier call chose it and the
    // same parameters are passed again. Setting either vector to zero asks for a new frame.
    if (parameters.normal.Length() > 0.0f && parameters.direction.Length() > 0.0f) return;
    parameters.origin = first;
    const Vector3f d = second - first;
    const float length = d.Length();
    parameters.direction = length > 0.0f && std::isfinite(1.0f / length) ? d / length : Vector3f::ZERO;
    // 0.98 is the cosine of about 11.5 degrees; closer to up than that, the cross product gets too
    // short for a steady normal. With up (0, 0, 1), a measure along x gets the normal (0, -1, 0).
    if (length > 0.0f && std::fabs(upDirection.Dot(parameters.direction)) <= 0.98f) {
        parameters.normal = normalizedOrZero(parameters.direction.Cross(upDirection));
        return;
    }
    static const Vector3f kCandidates[6] = {Vector3f(-1, 0, 0), Vector3f(1, 0, 0),  Vector3f(0, -1, 0),
                                            Vector3f(0, 1, 0),  Vector3f(0, 0, -1), Vector3f(0, 0, 1)};
    // Starting at the largest float lets the first admissible axis win, and the strict comparison
    // keeps the earlier one on a tie. For up (0, 0, 1) and view (0, 1, 0), both z axes are
    // excluded and (0, -1, 0) wins with -1.
    float best = 3.4028235e38f;
    for (const Vector3f& candidate : kCandidates) {
        if (std::fabs(upDirection.Dot(candidate)) < 0.98f && viewDirection.Dot(candidate) < best) {
            best = viewDirection.Dot(candidate);
            parameters.normal = candidate;
        }
    }
    // A measure of no usable length gets a direction across both the normal and up; one along up
    // keeps its own.
    if (parameters.direction == Vector3f::ZERO) {
        parameters.direction = normalizedOrZero(parameters.normal.Cross(upDirection));
    }
}

// The measure's text in Arial at fontSize into group; returns its width and height.
std::pair<float, float> addLabel(const std::string& text, float fontSize, svg::Group& group) {
    auto label = std::make_shared<svg::Text>();
    label->x = 0.0f;
    label->y = 0.0f;
    label->text = text;
    label->spacePreserve = false;
    label->fontFamily = std::string("Arial");
    label->fontSize = fontSize;
    group.addChild(label);

    std::vector<text::TextProperties> properties{text::TextProperties("Arial", fontSize)};
    text::TextArea area;
    area.lines.push_back({text::TextSegment(label->text, 0, 0)});
    std::vector<text::LineInfo> lines;
    return text::TextSegmentToGlyph(2, 1.0f).computeTextAreaSize(area, properties, lines);
}

// The dimension line of a measure of length in the annotation's frame (its arrows inside, or outside
// for a short measure) with its extension lines; returns where the text of size (w, h) goes.
std::pair<float, float> drawDimension(float length, const MeasureRenderingParameters& parameters, float w,
                                      float h, std::vector<kxCadAnnotation::LineSegment>& segments) {
    const float o = parameters.offset;
    // Half the width of an arrow head, with head as its length: font size 10 gives 1.65 and about
    // 3.77.
    const float a = 0.15f * parameters.fontSize + 0.15f;
    const float head = a / 0.4375f;
    // The sign follows the offset, so a short measure's extension lines overshoot the dimension
    // line away from the measure: to o + 1.5 a for a positive offset, to o - 1.5 a for a negative
    // one.
    const float s = o < 0.0f ? 1.5f : -1.5f;
    const auto add = [&segments](float x0, float y0, float x1, float y1) {
        segments.emplace_back(Vector3f(x0, y0, 0.0f), Vector3f(x1, y1, 0.0f));
    };
    if (length >= 6.0f) {
        add(0, o, length, o);
        add(0, o, head, o + a);
        add(0, o, head, o - a);
        add(length, o, length - head, o - a);
        add(length, o, length - head, o + a);
        add(0, 0, 0, o);
        add(length, o, length, 0);
        // The offset is negated because svg counts y downwards. With length 20, offset 5 and a
        // text of 8 by 4, the text goes to ((20 - 6) / 2, -5 - 1) = (7, -6).
        return {(length - 0.75f * w) / 2.0f, -o - 0.25f * h};
    }
    // The line runs 4 a past both ends, the heads open outwards and the text moves beyond the far
    // end. With length 4, offset 5, font size 10 and text height 4, the line spans -6.6 to 10.6
    // and the text goes to (10.6, -4).
    add(-4.0f * a, o, length + 4.0f * a, o);
    add(0, o, -head, o + a);
    add(0, o, -head, o - a);
    add(length, o, length + head, o - a);
    add(length, o, length + head, o + a);
    add(0, 0, 0, o - s * a);
    add(length, o - s * a, length, 0);
    return {length + 4.0f * a, 0.25f * h - o};
}

}  // namespace

// A null node fails before anything is touched. Otherwise a repeated call replaces the previous
// display, and a frame chosen here goes back to the caller through parameters.
bool kxMeasurementObject::instanciateMeasureSegment(kxNode* node, const Transformationf& firstPlacement,
                                                    const Transformationf& secondPlacement,
                                                    const Vector3f& upDirection,
                                                    const Vector3f& viewDirection, const std::string& text,
                                                    MeasureRenderingParameters& parameters) {
    if (node == nullptr) {
        return false;
    }
    node->removeAllChildren();
    node->clearAllMetadata();
    addAuxiliaryLines(*node, firstPlacement, secondPlacement);

    kxPointer<kxCadAnnotationMetadata> metadata(new kxCadAnnotationMetadata());
    chooseFrame(mFirstPoint, mSecondPoint, upDirection, viewDirection, parameters);
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    view->setFrame(parameters.origin, parameters.normal, parameters.direction);
    kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
    const Wm4::ColorRGB black(0.0f, 0.0f, 0.0f);
    annotation->setColor(uint8_t(black[0] * 255.0f), uint8_t(black[1] * 255.0f), uint8_t(black[2] * 255.0f));
    auto svgNode = std::make_shared<svg::Group>();
    annotation->setFlags(0x20);
    const std::pair<float, float> size = addLabel(text, parameters.fontSize, *svgNode);
    const std::pair<float, float> textAt =
        drawDimension((mSecondPoint - mFirstPoint).Length(), parameters, size.first, size.second,
                      annotation->editLineSegments());
    if (textAt.first != 0.0f || textAt.second != 0.0f) {
        svgNode->setTransform(svg::Matrix3f(1, 0, textAt.first, 0, 1, textAt.second, 0, 0, 1));
    }
    annotation->setContent(svgNode);

    view->editAnnotations().push_back(annotation);
    metadata->editViews().push_back(view);
    node->setMetadata(metadata.get());
    return true;
}

// A missing feature, or one of another type than the mode reads, skips its auxiliary lines.
void kxMeasurementObject::addAuxiliaryLines(kxNode& node, const Transformationf& firstPlacement,
                                            const Transformationf& secondPlacement) const {
    if (mMode == CM_PLANE_PLANE && mFirstFeature) {
        Transformationf t;
        t.Product(firstPlacement, mFirstFeature->getTransformation());
        const Vector3f p = t.ApplyForward(GetPlanePlanePos(mFirstFeature.get()), true);
        const Vector3f ends[2] = {p, mFirstPoint};
        const uint32_t pair[2] = {0, 1};
        kxLine* toPlane = lineOf(ends, pair, 2);
        toPlane->setWidth(1.0f);
        toPlane->setDrawMethod(kxLine::DM_OVERLAY);
        attach(node, toPlane);
        // e2 is perpendicular to e1 and to the measure, which makes the marker a square of side 2
        // centred on the first point. If p coincides with that point, both vectors are zero and
        // the square shrinks to it.
        const Vector3f e1 = normalizedOrZero(p - mFirstPoint);
        const Vector3f e2 = normalizedOrZero(e1.Cross(mSecondPoint - mFirstPoint));
        const Vector3f& c = mFirstPoint;
        const Vector3f square[5] = {c + e1 + e2, c + e1 - e2, c - e1 - e2, c - e1 + e2, c + e1 + e2};
        const uint32_t order[5] = {0, 1, 2, 3, 0};
        kxLine* marker = lineOf(square, order, 5);
        marker->setWidth(2.0f);
        attach(node, marker);
    } else if (mMode == CM_PARALLEL_AXES && mSecondFeature &&
               mSecondFeature->getFeatureType() == FT_ARC_OF_CIRCLE) {
        const kxArcOfCircleData& arc = static_cast<const kxArcOfCircleFeature*>(mSecondFeature.get())->mData;
        Transformationf t;
        t.Product(secondPlacement, mSecondFeature->getTransformation());
        const Vector3f q = t.ApplyForward(arc.center, true);
        const Vector3f n = t.ApplyNormal(arc.normal);
        const float d = (mSecondPoint - q).Dot(n);
        // Truncation moves the limit to 11: a distance of 10.9 draws nothing, -11.2 does. An
        // infinite one would pass the comparison, so it is ruled out first.
        if (std::isfinite(d) && std::fabs(std::trunc(d)) > 10.0f) {
            const float sigma = d < 0.0f ? -1.0f : 1.0f;
            // Both ends lie on the second point's side of the centre. With radius 1.5, d = 20 and
            // the second point on the axis, the line runs between 23 and 15 along it.
            const Vector3f ends[2] = {mSecondPoint + n * (2.0f * arc.radius * sigma),
                                      q + n * (10.0f * arc.radius * sigma)};
            const uint32_t pair[2] = {0, 1};
            kxLine* axis = lineOf(ends, pair, 2);
            axis->setDrawMethod(kxLine::DM_OVERLAY);
            axis->setColor(Wm4::ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f));
            axis->setWidth(1.0f);
            attach(node, axis);
        }
    }
}

}  // namespace kx
