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

}  // namespace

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

    // A missing feature, or one of another type than the mode reads, skips its auxiliary lines.
    if (mMode == CM_PLANE_PLANE && mFirstFeature) {
        Transformationf t;
        t.Product(firstPlacement, mFirstFeature->getTransformation());
        const Vector3f p = t.ApplyForward(GetPlanePlanePos(mFirstFeature.get()), true);
        const Vector3f ends[2] = {p, mFirstPoint};
        const uint32_t pair[2] = {0, 1};
        kxLine* toPlane = lineOf(ends, pair, 2);
        toPlane->setWidth(1.0f);
        toPlane->setDrawMethod(kxLine::DM_OVERLAY);
        attach(*node, toPlane);
        const Vector3f e1 = normalizedOrZero(p - mFirstPoint);
        const Vector3f e2 = normalizedOrZero(e1.Cross(mSecondPoint - mFirstPoint));
        const Vector3f& c = mFirstPoint;
        const Vector3f square[5] = {c + e1 + e2, c + e1 - e2, c - e1 - e2, c - e1 + e2, c + e1 + e2};
        const uint32_t order[5] = {0, 1, 2, 3, 0};
        kxLine* marker = lineOf(square, order, 5);
        marker->setWidth(2.0f);
        attach(*node, marker);
    } else if (mMode == CM_PARALLEL_AXES && mSecondFeature &&
               mSecondFeature->getFeatureType() == FT_ARC_OF_CIRCLE) {
        const kxArcOfCircleData& arc = static_cast<const kxArcOfCircleFeature*>(mSecondFeature.get())->mData;
        Transformationf t;
        t.Product(secondPlacement, mSecondFeature->getTransformation());
        const Vector3f q = t.ApplyForward(arc.center, true);
        const Vector3f n = t.ApplyNormal(arc.normal);
        const float d = (mSecondPoint - q).Dot(n);
        if (std::isfinite(d) && std::fabs(std::trunc(d)) > 10.0f) {
            const float sigma = d < 0.0f ? -1.0f : 1.0f;
            const Vector3f ends[2] = {mSecondPoint + n * (2.0f * arc.radius * sigma),
                                      q + n * (10.0f * arc.radius * sigma)};
            const uint32_t pair[2] = {0, 1};
            kxLine* axis = lineOf(ends, pair, 2);
            axis->setDrawMethod(kxLine::DM_OVERLAY);
            axis->setColor(Wm4::ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f));
            axis->setWidth(1.0f);
            attach(*node, axis);
        }
    }

    kxPointer<kxCadAnnotationMetadata> metadata(new kxCadAnnotationMetadata());
    if (!(parameters.normal.Length() > 0.0f) || !(parameters.direction.Length() > 0.0f)) {
        parameters.origin = mFirstPoint;
        const Vector3f d = mSecondPoint - mFirstPoint;
        const float length = d.Length();
        parameters.direction = length > 0.0f && std::isfinite(1.0f / length) ? d / length : Vector3f::ZERO;
        if (length > 0.0f && std::fabs(upDirection.Dot(parameters.direction)) <= 0.98f) {
            parameters.normal = normalizedOrZero(parameters.direction.Cross(upDirection));
        } else {
            static const Vector3f kCandidates[6] = {Vector3f(-1, 0, 0), Vector3f(1, 0, 0),
                                                    Vector3f(0, -1, 0), Vector3f(0, 1, 0),
                                                    Vector3f(0, 0, -1), Vector3f(0, 0, 1)};
            float best = 3.4028235e38f;
            for (const Vector3f& candidate : kCandidates) {
                if (std::fabs(upDirection.Dot(candidate)) < 0.98f && viewDirection.Dot(candidate) < best) {
                    best = viewDirection.Dot(candidate);
                    parameters.normal = candidate;
                }
            }
            if (parameters.direction == Vector3f::ZERO) {
                parameters.direction = normalizedOrZero(parameters.normal.Cross(upDirection));
            }
        }
    }

    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    view->setFrame(parameters.origin, parameters.normal, parameters.direction);
    kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
    const Wm4::ColorRGB black(0.0f, 0.0f, 0.0f);
    annotation->setColor(uint8_t(black[0] * 255.0f), uint8_t(black[1] * 255.0f), uint8_t(black[2] * 255.0f));
    auto svgNode = std::make_shared<svg::Group>();
    annotation->setFlags(0x20);

    auto label = std::make_shared<svg::Text>();
    label->x = 0.0f;
    label->y = 0.0f;
    label->text = text;
    label->spacePreserve = false;
    label->fontFamily = std::string("Arial");
    label->fontSize = parameters.fontSize;
    svgNode->addChild(label);

    std::vector<text::TextProperties> properties{text::TextProperties("Arial", parameters.fontSize)};
    text::TextArea area;
    area.lines.push_back({text::TextSegment(label->text, 0, 0)});
    std::vector<text::LineInfo> lines;
    const std::pair<float, float> size =
        text::TextSegmentToGlyph(2, 1.0f).computeTextAreaSize(area, properties, lines);
    const float w = size.first;
    const float h = size.second;

    const float length = (mSecondPoint - mFirstPoint).Length();
    const float o = parameters.offset;
    const float a = 0.15f * parameters.fontSize + 0.15f;
    const float head = a / 0.4375f;
    const float s = o < 0.0f ? 1.5f : -1.5f;
    std::vector<kxCadAnnotation::LineSegment>& segments = annotation->editLineSegments();
    const auto add = [&segments](float x0, float y0, float x1, float y1) {
        segments.emplace_back(Vector3f(x0, y0, 0.0f), Vector3f(x1, y1, 0.0f));
    };
    float textX, textY;
    if (length >= 6.0f) {
        add(0, o, length, o);
        add(0, o, head, o + a);
        add(0, o, head, o - a);
        add(length, o, length - head, o - a);
        add(length, o, length - head, o + a);
        add(0, 0, 0, o);
        add(length, o, length, 0);
        textX = (length - 0.75f * w) / 2.0f;
        textY = -o - 0.25f * h;
    } else {
        add(-4.0f * a, o, length + 4.0f * a, o);
        add(0, o, -head, o + a);
        add(0, o, -head, o - a);
        add(length, o, length + head, o - a);
        add(length, o, length + head, o + a);
        add(0, 0, 0, o - s * a);
        add(length, o - s * a, length, 0);
        textX = length + 4.0f * a;
        textY = 0.25f * h - o;
    }
    if (textX != 0.0f || textY != 0.0f) {
        svgNode->setTransform(svg::Matrix3f(1, 0, textX, 0, 1, textY, 0, 0, 1));
    }
    annotation->setContent(svgNode);

    view->editAnnotations().push_back(annotation);
    metadata->editViews().push_back(view);
    node->setMetadata(metadata.get());
    return true;
}

}  // namespace kx
