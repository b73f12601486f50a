/*
 * Turns the dimensions, geometric tolerances and datums of an XCAF document into annotation views,
 * grouped by the label that owns the annotated shape. collectItems reads the GD&T labels into
 * PmiItem records with a text, an optional presentation shape and a frame. readPmi then finds the
 * owner of each item and the view whose plane matches the item's frame, adding a view when none
 * does. makeAnnotation draws the item in that view's coordinates, as line segments from the
 * presentation edges or else as a text. Views are numbered in the order in which items first need
 * them.
 */
#include "kxOcctPmi.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepBndLib.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GCPnts_TangentialDeflection.hxx>
#include <Poly_Polygon3D.hxx>
#include <Precision.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <XCAFDimTolObjects_DatumObject.hxx>
#include <XCAFDimTolObjects_DimensionObject.hxx>
#include <XCAFDimTolObjects_GeomToleranceObject.hxx>
#include <XCAFDoc_Datum.hxx>
#include <XCAFDoc_DimTolTool.hxx>
#include <XCAFDoc_Dimension.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_GeomTolerance.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <algorithm>
#include <cmath>
#include <locale>
#include <memory>
#include <sstream>
#include <vector>

#include "kxAnnotation/kxCadAnnotationView.h"

namespace kx {
namespace meshdrivers {

namespace {

constexpr double kAngularDeflection = 5.0 * M_PI / 180.0;  // curves of presentations
// The smallest chord deflection in use; edgePoints raises it for edges whose bounding box diagonal
// exceeds 50 mm.
constexpr double kCurveDeflection = 0.05;                  // millimetres
constexpr double kCoplanar = 1e-4;                         // millimetres between planes of one view
constexpr float kFontSize = 3.5f;                          // millimetres, texts without presentation

std::string number(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    out << (value == 0.0 ? 0.0 : value);
    return out.str();
}

// Only the plus needs adding, since number writes the minus itself. Both zeros give "+0".
std::string signedNumber(double value) { return (value < 0.0 ? "" : "+") + number(value); }

std::string text(const Handle(TCollection_HAsciiString) & value) {
    return value.IsNull() ? std::string() : std::string(value->ToCString());
}

// The entry is the label's path of tags, such as "0:1:1:2". It is unique within a document, which
// is why readPmi can use it as a key.
std::string labelEntry(const TDF_Label& label) {
    TCollection_AsciiString entry;
    TDF_Tool::Entry(label, entry);
    return entry.ToCString();
}

// ISO 286 tolerance class, as "H7" (holes upper case, shafts lower case).
std::string toleranceClass(const XCAFDimTolObjects_DimensionObject& dimension) {
    // Both tables are indexed by the enumerator values, so their order has to follow the Open
    // CASCADE enums. For a hole, variance H picks index 11 and grade IT7 index 8, which gives
    // "H7"; a shaft gives "h7".
    static const char* const kVariances[] = {"",  "A", "B",  "C", "CD", "D", "E",  "EF", "F", "FG",
                                             "G", "H", "JS", "J", "K",  "M", "N",  "P",  "R", "S",
                                             "T", "U", "V",  "X", "Y",  "Z", "ZA", "ZB", "ZC"};
    static const char* const kGrades[] = {"01", "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                          "9",  "10", "11", "12", "13", "14", "15", "16", "17", "18"};
    Standard_Boolean hole = Standard_False;
    XCAFDimTolObjects_DimensionFormVariance variance = XCAFDimTolObjects_DimensionFormVariance_None;
    XCAFDimTolObjects_DimensionGrade grade = XCAFDimTolObjects_DimensionGrade_IT01;
    // No class, the variance None at index 0, or a value beyond either table gives an empty
    // string, which dimensionText leaves out.
    if (!dimension.GetClassOfTolerance(hole, variance, grade) || size_t(variance) == 0 ||
        size_t(variance) >= sizeof(kVariances) / sizeof(kVariances[0]) ||
        size_t(grade) >= sizeof(kGrades) / sizeof(kGrades[0])) {
        return std::string();
    }
    std::string letters = kVariances[variance];
    if (!hole) {
        std::transform(letters.begin(), letters.end(), letters.begin(), ::tolower);
    }
    return letters + kGrades[grade];
}

// Builds the text in the order prefix, value or range, deviations, tolerance class, qualifier. A
// diameter of 10 with deviations of 0.1 both ways reads "⌀10 ±0.1". Types without a case of their
// own get the bare number.
std::string dimensionText(const XCAFDimTolObjects_DimensionObject& dimension) {
    std::string prefix, suffix;
    switch (dimension.GetType()) {
        case XCAFDimTolObjects_DimensionType_CommonLabel:
        case XCAFDimTolObjects_DimensionType_DimensionPresentation:
            // The empty text makes makeAnnotation fall back to the presentation's name and keeps
            // it from drawing a label.
            return std::string();  // a presentation without semantics
        case XCAFDimTolObjects_DimensionType_Size_Diameter:
        case XCAFDimTolObjects_DimensionType_Size_ToroidalMinorDiameter:
        case XCAFDimTolObjects_DimensionType_Size_ToroidalMajorDiameter:
        case XCAFDimTolObjects_DimensionType_Size_ToroidalHighMajorDiameter:
        case XCAFDimTolObjects_DimensionType_Size_ToroidalLowMajorDiameter:
            prefix = "\u2300";
            break;
        case XCAFDimTolObjects_DimensionType_Size_SphericalDiameter:
            prefix = "S\u2300";
            break;
        case XCAFDimTolObjects_DimensionType_Size_Radius:
        case XCAFDimTolObjects_DimensionType_Size_ToroidalMinorRadius:
        case XCAFDimTolObjects_DimensionType_Size_ToroidalMajorRadius:
        case XCAFDimTolObjects_DimensionType_Size_ToroidalHighMajorRadius:
        case XCAFDimTolObjects_DimensionType_Size_ToroidalLowMajorRadius:
            prefix = "R";
            break;
        case XCAFDimTolObjects_DimensionType_Size_SphericalRadius:
            prefix = "SR";
            break;
        case XCAFDimTolObjects_DimensionType_Size_CurveLength:
            prefix = "\u2312";
            break;
        case XCAFDimTolObjects_DimensionType_Location_Angular:
        case XCAFDimTolObjects_DimensionType_Size_Angular:
            suffix = "\u00b0";
            break;
        default:
            break;
    }
    std::string result = prefix;
    if (dimension.IsDimWithRange()) {
        // The suffix follows both bounds, so an angular range reads "10° - 20°", while a prefix
        // stands only once at the front.
        result +=
            number(dimension.GetLowerBound()) + suffix + " - " + number(dimension.GetUpperBound()) + suffix;
    } else {
        result += number(dimension.GetValue()) + suffix;
    }
    if (dimension.IsDimWithPlusMinusTolerance()) {
        // The GD&T object holds the lower deviation as the distance below the nominal value (the
        // file's lower bound negated).
        const double upper = dimension.GetUpperTolValue();
        const double lower = -dimension.GetLowerTolValue();
        // With a stored upper value of 0.2 and a stored lower value of 0.1, lower becomes -0.1 and
        // the text is " +0.2/-0.1". Equal stored values such as 0.1 and 0.1 give " ±0.1".
        result += upper == -lower ? " \u00b1" + number(upper)
                                  : " " + signedNumber(upper) + "/" + signedNumber(lower);
    }
    const std::string fit = toleranceClass(dimension);
    if (!fit.empty()) {
        result += " " + fit;
    }
    switch (dimension.GetQualifier()) {
        case XCAFDimTolObjects_DimensionQualifier_Min:
            result += " MIN";
            break;
        case XCAFDimTolObjects_DimensionQualifier_Max:
            result += " MAX";
            break;
        case XCAFDimTolObjects_DimensionQualifier_Avg:
            result += " AVG";
            break;
        default:
            break;
    }
    return result;
}

std::string datumText(const XCAFDimTolObjects_DatumObject& datum) {
    std::string result = text(datum.GetName());
    if (datum.IsDatumTarget()) {
        // A target of datum A with number 1 reads "A1".
        result += std::to_string(datum.GetDatumTargetNumber());
    }
    return result;
}

// "⊥ ⌀0.05 Ⓜ | A | B-C": symbol, zone, value, material condition, then the datums by precedence.
std::string toleranceText(const XCAFDimTolObjects_GeomToleranceObject& tolerance, const TDF_Label& label,
                          const Handle(XCAFDoc_DimTolTool) & tool) {
    // Indexed by the enumerator value of the tolerance type, so the order must match the enum.
    // Index 0, no type, is empty, and a value past the end is treated the same way, without a
    // following space.
    static const char* const kSymbols[] = {"",       "\u2220", "\u2197", "\u25cb", "\u25ce", "\u25ce",
                                           "\u232d", "\u23e5", "\u2225", "\u22a5", "\u2316", "\u2312",
                                           "\u2313", "\u23e4", "\u232f", "\u2330"};
    const size_t type = size_t(tolerance.GetType());
    std::string result = type < sizeof(kSymbols) / sizeof(kSymbols[0]) ? kSymbols[type] : "";
    result += result.empty() ? "" : " ";
    switch (tolerance.GetTypeOfValue()) {
        case XCAFDimTolObjects_GeomToleranceTypeValue_Diameter:
            result += "\u2300";
            break;
        case XCAFDimTolObjects_GeomToleranceTypeValue_SphericalDiameter:
            result += "S\u2300";
            break;
        default:
            break;
    }
    result += number(tolerance.GetValue());
    switch (tolerance.GetMaterialRequirementModifier()) {
        case XCAFDimTolObjects_GeomToleranceMatReqModif_M:
            result += " \u24c2";
            break;
        case XCAFDimTolObjects_GeomToleranceMatReqModif_L:
            result += " \u24c1";
            break;
        default:
            break;
    }
    if (tolerance.GetZoneModifier() == XCAFDimTolObjects_GeomToleranceZoneModif_Projected) {
        result += " \u24c5";
    }
    TDF_LabelSequence datums;
    tool->GetDatumOfTolerLabels(label, datums);
    // The map sorts by datum position, so the datums come out by precedence whatever the order of
    // their labels.
    std::map<int, std::string> byPrecedence;
    for (int i = 1; i <= datums.Length(); ++i) {
        Handle(XCAFDoc_Datum) attribute;
        if (!datums.Value(i).FindAttribute(XCAFDoc_Datum::GetID(), attribute) ||
            attribute->GetObject().IsNull()) {
            continue;
        }
        const Handle(XCAFDimTolObjects_DatumObject) datum = attribute->GetObject();
        // Datums that share a position form one compartment: A at position 1, then B and C at
        // position 2, give " | A | B-C".
        std::string& slot = byPrecedence[datum->GetPosition()];
        slot += (slot.empty() ? "" : "-") + datumText(*datum);
    }
    for (const auto& datum : byPrecedence) {
        result += " | " + datum.second;
    }
    return result;
}

// What one GD&T label contributes.
struct PmiItem {
    TDF_Label label;
    const char* kind = "";         // class word, the name of last resort
    std::string semantics;         // semantic text, empty for a bare presentation
    std::string presentationName;  // may be empty
    // Holds the edges to draw. Without any usable edge the semantic text is drawn instead.
    TopoDS_Shape presentation;     // may be null
    // Decides which view the item joins; the drawing itself uses the frame of that view.
    gp_Ax2 frame;                  // view frame
    // While false, readPmi may move the frame to the middle of the referenced shape.
    bool placed = false;           // frame from the item's own plane or points
    bool hasTextPoint = false;
    gp_Pnt textPoint;
};

// A template because the three GD&T object classes share these calls but name their text point
// query differently; the caller therefore passes the results of the point queries in.
template <typename Object>
void placeItem(const Object& object, bool hasTextPoint, bool hasPoint, const gp_Pnt& point, PmiItem& item) {
    item.presentation = object.GetPresentation();
    item.presentationName = text(object.GetPresentationName());
    item.hasTextPoint = hasTextPoint;
    item.textPoint = object.GetPointTextAttach();
    item.placed = object.HasPlane() || hasTextPoint || hasPoint;
    if (object.HasPlane()) {
        item.frame = object.GetPlane();
    } else {
        // Without a plane the frame lies parallel to the model's XY plane, at the text point if
        // there is one, else at the item's point, else at the origin. Items placed this way at the
        // same height end up in one view.
        const gp_Pnt origin = hasTextPoint ? item.textPoint : hasPoint ? point : gp::Origin();
        item.frame = gp_Ax2(origin, gp::DZ(), gp::DX());
    }
}

// Collects dimensions first, then tolerances, then datums. This order carries through to the
// numbering of views and to the annotations within a view. Labels without the attribute or its
// object are skipped. Label sequences count from 1.
std::vector<PmiItem> collectItems(const Handle(XCAFDoc_DimTolTool) & tool) {
    std::vector<PmiItem> items;
    TDF_LabelSequence labels;
    tool->GetDimensionLabels(labels);
    for (int i = 1; i <= labels.Length(); ++i) {
        Handle(XCAFDoc_Dimension) attribute;
        if (!labels.Value(i).FindAttribute(XCAFDoc_Dimension::GetID(), attribute) ||
            attribute->GetObject().IsNull()) {
            continue;
        }
        const Handle(XCAFDimTolObjects_DimensionObject) object = attribute->GetObject();
        PmiItem item;
        item.label = labels.Value(i);
        item.kind = "Dimension";
        item.semantics = dimensionText(*object);
        placeItem(*object, object->HasTextPoint(), object->HasPoint(), object->GetPoint(), item);
        items.push_back(item);
    }
    labels.Clear();
    tool->GetGeomToleranceLabels(labels);
    for (int i = 1; i <= labels.Length(); ++i) {
        Handle(XCAFDoc_GeomTolerance) attribute;
        if (!labels.Value(i).FindAttribute(XCAFDoc_GeomTolerance::GetID(), attribute) ||
            attribute->GetObject().IsNull()) {
            continue;
        }
        const Handle(XCAFDimTolObjects_GeomToleranceObject) object = attribute->GetObject();
        PmiItem item;
        item.label = labels.Value(i);
        item.kind = "Geometric tolerance";
        // The datums hang on the label and not on the tolerance object, so the text needs the
        // label and the tool as well.
        item.semantics = toleranceText(*object, item.label, tool);
        placeItem(*object, object->HasPointText(), object->HasPoint(), object->GetPoint(), item);
        items.push_back(item);
    }
    labels.Clear();
    tool->GetDatumLabels(labels);
    for (int i = 1; i <= labels.Length(); ++i) {
        Handle(XCAFDoc_Datum) attribute;
        if (!labels.Value(i).FindAttribute(XCAFDoc_Datum::GetID(), attribute) ||
            attribute->GetObject().IsNull()) {
            continue;
        }
        const Handle(XCAFDimTolObjects_DatumObject) object = attribute->GetObject();
        PmiItem item;
        item.label = labels.Value(i);
        item.kind = "Datum";
        item.semantics = datumText(*object);
        placeItem(*object, object->HasPointText(), object->HasPoint(), object->GetPoint(), item);
        items.push_back(item);
    }
    return items;
}

// The label whose scene node carries the annotations of shapeLabel.
TDF_Label ownerOf(const TDF_Label& shapeLabel) {
    // A component is itself a reference, so this test has to come before the one below. It sends a
    // component to its assembly, and a sub-shape to the shape that contains it.
    if (XCAFDoc_ShapeTool::IsSubShape(shapeLabel) || XCAFDoc_ShapeTool::IsComponent(shapeLabel)) {
        return shapeLabel.Father();
    }
    TDF_Label referred;
    if (XCAFDoc_ShapeTool::IsReference(shapeLabel) &&
        XCAFDoc_ShapeTool::GetReferredShape(shapeLabel, referred)) {
        return referred;
    }
    return shapeLabel;
}

// The plane of one view, with its axes kept as unit vectors. It decides whether an item fits the
// view and converts model points into view coordinates. Its origin is that of the item that caused
// the view.
class ViewFrame {
public:
    explicit ViewFrame(const gp_Ax2& frame)
        : mOrigin(frame.Location()),
          mX(frame.XDirection()),
          mY(frame.YDirection()),
          mNormal(frame.Direction()) {}

    // The origins may differ within the plane: frames at (0,0,10) and (50,20,10) with equal axes
    // match, while one at (0,0,11) does not. The X directions must agree too, or texts in the view
    // would be turned. Opposite normals do not match.
    bool coplanar(const gp_Ax2& frame) const {
        return frame.Direction().IsEqual(mNormal, 1e-6) && frame.XDirection().IsEqual(mX, 1e-6) &&
               std::fabs(gp_Vec(mOrigin, frame.Location()).Dot(gp_Vec(mNormal))) <= kCoplanar;
    }
    // The dot products with the unit axes give X and Y in the plane, and the third value is the
    // height above it. With the view origin at (0,0,10) and model axes, the point (5,2,10) becomes
    // (5,2,0). Subtracting the origin in double precision before narrowing to float keeps detail
    // far from the model origin.
    Wm4::Vector3<float> toView(const gp_Pnt& point) const {
        const gp_Vec offset(mOrigin, point);
        return Wm4::Vector3<float>(float(offset.Dot(gp_Vec(mX))), float(offset.Dot(gp_Vec(mY))),
                                   float(offset.Dot(gp_Vec(mNormal))));
    }
    void setOn(kxCadAnnotationView& view) const {
        const auto vector = [](const gp_XYZ& v) {
            return Wm4::Vector3<float>(float(v.X()), float(v.Y()), float(v.Z()));
        };
        view.setFrame(vector(mOrigin.XYZ()), vector(mNormal.XYZ()), vector(mX.XYZ()));
    }

private:
    gp_Pnt mOrigin;
    gp_Dir mX, mY, mNormal;
};

// Points along one presentation edge, in model space; empty when the edge has no geometry.
std::vector<gp_Pnt> edgePoints(const TopoDS_Edge& edge) {
    std::vector<gp_Pnt> points;
    // A degenerated edge has collapsed to a point, so there is nothing to draw.
    if (BRep_Tool::Degenerated(edge)) {
        return points;
    }
    Standard_Real first = 0.0, last = 0.0;
    if (!BRep_Tool::Curve(edge, first, last).IsNull()) {
        // An unbounded curve has no ends to sample between.
        if (Precision::IsInfinite(first) || Precision::IsInfinite(last)) {
            return points;
        }
        BRepAdaptor_Curve curve(edge);
        // A straight edge needs only its two ends, with no sampling.
        if (curve.GetType() == GeomAbs_Line) {
            points.push_back(curve.Value(curve.FirstParameter()));
            points.push_back(curve.Value(curve.LastParameter()));
            return points;
        }
        // A thousandth of the edge's size at least, so that a huge curve stays a few points.
        Bnd_Box box;
        BRepBndLib::Add(edge, box);
        // SquareExtent is the squared diagonal of the box, hence the root. A diagonal of 200 mm
        // gives a deflection of 0.2 mm, and one of 10 mm stays at 0.05 mm.
        const double deflection = box.IsVoid()
                                      ? kCurveDeflection
                                      : std::max(kCurveDeflection, std::sqrt(box.SquareExtent()) / 1000.0);
        GCPnts_TangentialDeflection sampler(curve, kAngularDeflection, deflection, 2);
        for (int i = 1; i <= sampler.NbPoints(); ++i) {
            points.push_back(sampler.Value(i));
        }
        return points;
    }
    TopLoc_Location location;
    const Handle(Poly_Polygon3D)& polygon = BRep_Tool::Polygon3D(edge, location);
    if (!polygon.IsNull()) {
        // An edge without a curve may still carry a polygon. Its nodes are stored without the
        // edge's location, so they are moved here, whereas BRepAdaptor_Curve applies the location
        // itself.
        const gp_Trsf transformation = location.Transformation();
        for (int i = polygon->Nodes().Lower(); i <= polygon->Nodes().Upper(); ++i) {
            points.push_back(polygon->Nodes().Value(i).Transformed(transformation));
        }
    }
    return points;
}

// Expects the frame of the view that receives the annotation, not the item's own, since all
// coordinates are taken relative to it. The new annotation belongs to the returned pointer.
kxPointer<kxCadAnnotation> makeAnnotation(const PmiItem& item, const ViewFrame& frame) {
    kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
    annotation->SetName(!item.semantics.empty()          ? item.semantics
                        : !item.presentationName.empty() ? item.presentationName
                                                         : std::string(item.kind));
    if (!item.presentation.IsNull()) {
        // The indexed map holds an edge once even if several wires or faces share it, so it is not
        // drawn twice.
        TopTools_IndexedMapOfShape edges;
        TopExp::MapShapes(item.presentation, TopAbs_EDGE, edges);
        std::vector<kxCadAnnotation::LineSegment>& segments = annotation->editLineSegments();
        for (int e = 1; e <= edges.Extent(); ++e) {
            const std::vector<gp_Pnt> points = edgePoints(TopoDS::Edge(edges(e)));
            // Joins neighbouring points, so n points give n - 1 segments, and an edge with no
            // points gives none.
            for (size_t p = 1; p < points.size(); ++p) {
                const Wm4::Vector3<float> from = frame.toView(points[p - 1]), to = frame.toView(points[p]);
                // The dot product of a vector with itself is finite only if every coordinate is,
                // so one test covers all three. A segment with a bad end is dropped and the rest
                // of the edge stays.
                if (std::isfinite(from.Dot(from)) && std::isfinite(to.Dot(to))) {
                    segments.emplace_back(from, to);
                }
            }
        }
    }
    // The text stands in when the presentation is null or none of its edges gave a segment. An
    // item with neither segments nor semantics keeps only its name.
    if (annotation->getLineSegments().empty() && !item.semantics.empty()) {
        const Wm4::Vector3<float> at =
            item.hasTextPoint ? frame.toView(item.textPoint) : Wm4::Vector3<float>::ZERO;
        auto group = std::make_shared<svg::Group>();
        if (at[0] != 0.0f || at[1] != 0.0f) {
            // SVG's Y axis points down, so the view's Y is negated: a text at (12, 8) is moved by
            // (12, -8). At the view origin no transform is set.
            group->setTransform(svg::Matrix3f(1, 0, at[0], 0, 1, -at[1], 0, 0, 1));
        }
        auto label = std::make_shared<svg::Text>();
        label->text = item.semantics;
        label->fontFamily = std::string("Arial");
        label->fontSize = kFontSize;
        group->addChild(label);
        annotation->setContent(group);
    }
    return annotation;
}

}  // namespace

// Returns one metadata object per owner, keyed by the label entry of the owner. Owners without
// annotations are not in the map, and an item for which no owner can be found is left out.
std::map<std::string, kxPointer<kxCadAnnotationMetadata>> readPmi(const Handle(TDocStd_Document) & document) {
    std::map<std::string, kxPointer<kxCadAnnotationMetadata>> result;
    const Handle(XCAFDoc_DimTolTool) tool = XCAFDoc_DocumentTool::DimTolTool(document->Main());
    const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    TDF_LabelSequence free;
    shapes->GetFreeShapes(free);
    struct Owner {
        // Runs parallel to the views of the metadata: entry i is the frame of view i, so the two
        // must grow together.
        std::vector<ViewFrame> frames;  // of the views, in order
        kxPointer<kxCadAnnotationMetadata> metadata;
    };
    std::map<std::string, Owner> owners;
    std::vector<PmiItem> items = collectItems(tool);
    for (PmiItem& item : items) {
        TDF_LabelSequence first, second;
        TDF_Label owner;
        if (tool->GetRefShapeLabel(item.label, first, second) &&
            (first.Length() > 0 || second.Length() > 0)) {
            // If several shapes are referenced, the first one alone decides the owner and the
            // fallback position. The second list counts only when the first is empty.
            const TDF_Label& shape = first.Length() > 0 ? first.Value(1) : second.Value(1);
            owner = ownerOf(shape);
            Bnd_Box box;
            // The box stays void for an item that has its own position, so the block below leaves
            // that position alone.
            if (!item.placed) {
                BRepBndLib::Add(XCAFDoc_ShapeTool::GetShape(shape), box);
            }
            if (!box.IsVoid()) {
                // Semantics alone: at the middle of the shape they are on.
                const gp_Pnt middle((box.CornerMin().XYZ() + box.CornerMax().XYZ()) / 2.0);
                // A shape spanning (0,0,0) to (10,20,4) puts the frame and the text at (5,10,2).
                // This has to happen before the search for a view, which compares this frame.
                item.frame = gp_Ax2(middle, gp::DZ(), gp::DX());
                item.textPoint = middle;
                item.hasTextPoint = true;
            }
        } else if (free.Length() > 0) {
            // An item that references no shape goes to the first free shape of the document.
            owner = ownerOf(free.Value(1));
        } else {
            continue;
        }
        // The lookup creates the entry on first use. Metadata is made at the same time, so no
        // owner reaches the result with a null pointer.
        Owner& entry = owners[labelEntry(owner)];
        if (!entry.metadata) {
            entry.metadata = new kxCadAnnotationMetadata();
        }
        size_t view = 0;
        // Takes the first view of this owner that fits; if none does, view ends equal to the
        // number of frames, which is also the index of the view to be added.
        while (view < entry.frames.size() && !entry.frames[view].coplanar(item.frame)) {
            ++view;
        }
        std::vector<kxPointer<kxCadAnnotationView>>& views = entry.metadata->editViews();
        if (view == entry.frames.size()) {
            entry.frames.emplace_back(item.frame);
            kxPointer<kxCadAnnotationView> created(new kxCadAnnotationView());
            // Numbering starts at 1 for each owner, so two owners can both have a "Plane 1".
            created->SetName("Plane " + std::to_string(view + 1));
            entry.frames.back().setOn(*created);
            views.push_back(created);
        }
        // Passes the stored frame of the view and not item.frame. The origins can differ within
        // the plane, and coordinates from the item's own frame would shift the drawing.
        views[view]->editAnnotations().push_back(makeAnnotation(item, entry.frames[view]));
    }
    for (auto& owner : owners) {
        result[owner.first] = owner.second.metadata;
    }
    return result;
}

}  // namespace meshdrivers
}  // namespace kx
