/*
 * Writes a small STEP assembly of boxes and reads STEP files back into a flat list of placed
 * parts. The writer builds shapes, names and component locations in an XCAF document and transfers
 * that to the file. The reader loads a file into a fresh document and walks it from the free
 * shapes down, multiplying locations until it reaches shapes that are not assemblies. Both
 * initialise the STEP controller first, and both report failure by returning false with a text in
 * error.
 */
#include "ChainAssembly.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <algorithm>
#include <cmath>
#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>

#include "kxXcafDocument.h"

namespace chaintest {

namespace {

using Document = kx::testsupport::XcafDocument;

// The rotation must be set first, because SetRotation overwrites the translation as well. The
// result turns about an axis through the origin and then moves: 90 degrees about z with move (200,
// 0, 0) takes (10, 0, 0) to (200, 10, 0).
gp_Trsf turned(const gp_Dir& axis, double degrees, const gp_Vec& move) {
    gp_Trsf trsf;
    trsf.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), axis), degrees * M_PI / 180.0);
    trsf.SetTranslationPart(move);
    return trsf;
}

std::string nameOf(const TDF_Label& label) {
    Handle(TDataStd_Name) name;
    if (!label.FindAttribute(TDataStd_Name::GetID(), name)) return std::string();
    return TCollection_AsciiString(name->Get()).ToCString();
}

// Adds one entry for each use of a part, named after the shared definition and not after the
// component.
void collect(const TDF_Label& label, const TopLoc_Location& world, std::vector<PlacedPart>& parts) {
    if (XCAFDoc_ShapeTool::IsAssembly(label)) {
        TDF_LabelSequence components;
        XCAFDoc_ShapeTool::GetComponents(label, components);
        // Label sequences count from 1. The component's location goes on the right of world, so it
        // is applied before those of the enclosing assemblies; components without a referred shape
        // are skipped.
        for (int i = 1; i <= components.Length(); ++i) {
            TDF_Label definition;
            if (!XCAFDoc_ShapeTool::GetReferredShape(components.Value(i), definition)) continue;
            collect(definition, world * XCAFDoc_ShapeTool::GetLocation(components.Value(i)), parts);
        }
        return;
    }
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
    const gp_Trsf trsf = (world * shape.Location()).Transformation();
    PlacedPart part;
    part.name = nameOf(label);
    for (int r = 0; r < 3; ++r) {
        // gp_Trsf counts rows and columns from 1, the array from 0: the y translation, Value(2,
        // 4), lands in matrix[7].
        for (int c = 0; c < 4; ++c) part.matrix[4 * r + c] = trsf.Value(r + 1, c + 1);
    }
    // The box starts inverted so that the first vertex sets both ends; a shape without vertices
    // keeps the infinities.
    std::fill(part.box, part.box + 3, HUGE_VAL);
    std::fill(part.box + 3, part.box + 6, -HUGE_VAL);
    // trsf already contains the shape's own location, so it is cleared here or it would apply
    // twice. Shared vertices come up repeatedly, which does not alter a minimum or maximum.
    // Vertices bound a box exactly, but not every curved shape.
    for (TopExp_Explorer vertex(shape.Located(TopLoc_Location()), TopAbs_VERTEX); vertex.More();
         vertex.Next()) {
        const gp_Pnt p = BRep_Tool::Pnt(TopoDS::Vertex(vertex.Current())).Transformed(trsf);
        const double xyz[3] = {p.X(), p.Y(), p.Z()};
        for (int a = 0; a < 3; ++a) {
            part.box[a] = std::min(part.box[a], xyz[a]);
            part.box[3 + a] = std::max(part.box[3 + a], xyz[a]);
        }
    }
    parts.push_back(part);
}

}  // namespace

bool writeTurnedAssembly(const std::string& path, std::string& error) {
    Document holder;
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(holder.document->Main());
    const TDF_Label plate = shapes->AddShape(BRepPrimAPI_MakeBox(40.0, 20.0, 5.0).Shape(), false);
    TDataStd_Name::Set(plate, "Plate");
    // The pin is defined once and referred to by four components.
    const TDF_Label pin = shapes->AddShape(BRepPrimAPI_MakeBox(4.0, 6.0, 30.0).Shape(), false);
    TDataStd_Name::Set(pin, "Pin");
    const TDF_Label sub = shapes->NewShape();
    TDataStd_Name::Set(sub, "Turned");
    shapes->AddComponent(sub, plate, TopLoc_Location(turned(gp::DZ(), 0.0, gp_Vec(10, 0, 0))));
    shapes->AddComponent(sub, pin, TopLoc_Location(turned(gp::DZ(), 0.0, gp_Vec(12, 4, 5))));
    const TDF_Label top = shapes->NewShape();
    TDataStd_Name::Set(top, "Chain");
    // This turn maps (x, y) to (200 - y, x). The pin, at x 12 to 16 and y 4 to 10 in the
    // sub-assembly, ends up at x 190 to 196 and y 12 to 16, with z 5 to 35 unchanged.
    shapes->AddComponent(top, sub, TopLoc_Location(turned(gp::DZ(), 90.0, gp_Vec(200, 0, 0))));
    const gp_Dir tilted(1.0, 2.0, 3.0);
    for (int i = 1; i <= 3; ++i) {
        shapes->AddComponent(top, pin, TopLoc_Location(turned(tilted, 20.0 * i, gp_Vec(50.0 * i, 100, 10))));
    }
    // Refreshes the assemblies' compound shapes from their components, so it has to follow the
    // last AddComponent and precede the transfer.
    shapes->UpdateAssemblies();

    // Init registers the STEP parameters, so it must come before the unit is set. Interface_Static
    // is process-wide: the unit stays in force for later writes.
    STEPControl_Controller::Init();
    Interface_Static::SetCVal("write.step.unit", "MM");
    STEPCAFControl_Writer writer;
    writer.SetNameMode(true);
    if (!writer.Transfer(holder.document, STEPControl_AsIs) ||
        writer.Write(path.c_str()) != IFSelect_RetDone) {
        error = "Fail to write " + path;
        return false;
    }
    return true;
}

bool readStepPlacements(const std::string& path, std::vector<PlacedPart>& parts, std::string& error) {
    parts.clear();
    STEPControl_Controller::Init();
    Document holder;
    STEPCAFControl_Reader reader;
    reader.SetNameMode(true);
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone || !reader.Transfer(holder.document)) {
        error = "Open CASCADE cannot read " + path;
        return false;
    }
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(holder.document->Main());
    TDF_LabelSequence free;
    // Free shapes are those no assembly refers to. Starting from them keeps a shared definition
    // such as the pin from being listed once more without its placement.
    shapes->GetFreeShapes(free);
    for (int i = 1; i <= free.Length(); ++i) collect(free.Value(i), TopLoc_Location(), parts);
    return true;
}

}  // namespace chaintest
