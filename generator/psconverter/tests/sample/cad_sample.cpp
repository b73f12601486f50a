// Writes the files of the demo's conversion run under the given folder: a STEP assembly of two parts
// (two instances each), an IGES assembly of one part (two instances), a STEP assembly "Turned" that
// holds its sub-assembly "Bracket" twice, once as it is and once turned +90 degrees about z, and a
// glTF file whose one mesh is used by five nodes. Each CAD file is then read back with Open CASCADE
// and meshed, and its own triangle count printed: one line per file,
//   <path>: <t> triangles in <p> distinct parts, <u> part uses
// and for the glTF file the path alone.
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Tool.hxx>
#include <IGESCAFControl_Reader.hxx>
#include <IGESControl_Controller.hxx>
#include <Poly_Triangulation.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <cmath>
#include <gp_Trsf.hxx>
#include <iostream>
#include <set>
#include <string>

#include "kxCadFixtures.h"
#include "kxMeshFixtures.h"
#include "kxXcafDocument.h"

namespace {

using Document = kx::testsupport::XcafDocument;

TDF_Label addBox(const Handle(XCAFDoc_ShapeTool) & shapes, const Handle(XCAFDoc_ColorTool) & colors,
                 const char* name, double dx, double dy, double dz, const Quantity_Color& color) {
    const TDF_Label label = shapes->AddShape(BRepPrimAPI_MakeBox(dx, dy, dz).Shape(), false);
    TDataStd_Name::Set(label, name);
    colors->SetColor(label, color, XCAFDoc_ColorSurf);
    return label;
}

// "Turned" (millimetres): "Bracket" (a plate of 40 x 20 x 5 and a pin of 5 x 5 x 30 standing on it
// at (30, 5, 5)) placed at the origin, and placed again turned +90 degrees about z and moved to
// (200, 0, 0).
bool writeTurnedAssembly(const std::string& path, std::string& error) {
    Document xcaf;
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(xcaf.document->Main());
    Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(xcaf.document->Main());
    const TDF_Label plate = addBox(shapes, colors, "Plate", 40, 20, 5, Quantity_Color(Quantity_NOC_GRAY));
    const TDF_Label pin = addBox(shapes, colors, "Pin", 5, 5, 30, Quantity_Color(Quantity_NOC_BLUE));
    const TDF_Label bracket = shapes->NewShape();
    TDataStd_Name::Set(bracket, "Bracket");
    shapes->AddComponent(bracket, plate, TopLoc_Location());
    gp_Trsf pinPlace;
    pinPlace.SetTranslation(gp_Vec(30, 5, 5));
    shapes->AddComponent(bracket, pin, TopLoc_Location(pinPlace));
    const TDF_Label top = shapes->NewShape();
    TDataStd_Name::Set(top, "Turned");
    shapes->AddComponent(top, bracket, TopLoc_Location());
    gp_Trsf turn;
    turn.SetRotation(gp::OZ(), M_PI / 2.0);
    gp_Trsf move;
    move.SetTranslation(gp_Vec(200, 0, 0));
    shapes->AddComponent(top, bracket, TopLoc_Location(move * turn));
    shapes->UpdateAssemblies();
    STEPControl_Controller::Init();
    STEPCAFControl_Writer writer;
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    if (!writer.Transfer(xcaf.document, STEPControl_AsIs) || writer.Write(path.c_str()) != IFSelect_RetDone) {
        error = "Fail to write " + path;
        return false;
    }
    return true;
}

struct FileCount {
    size_t triangles = 0;  // of the distinct parts, each once
    size_t parts = 0;
    size_t uses = 0;  // parts reached from the top, one per placement
};

size_t trianglesOf(const TopoDS_Shape& shape) {
    BRepMesh_IncrementalMesh mesher(shape, 0.1, false, 0.5);
    size_t triangles = 0;
    for (TopExp_Explorer face(shape, TopAbs_FACE); face.More(); face.Next()) {
        TopLoc_Location location;
        const Handle(Poly_Triangulation) mesh =
            BRep_Tool::Triangulation(TopoDS::Face(face.Current()), location);
        if (!mesh.IsNull()) triangles += size_t(mesh->NbTriangles());
    }
    return triangles;
}

void countFrom(const Handle(XCAFDoc_ShapeTool) & shapes, const TDF_Label& label, std::set<std::string>& seen,
               FileCount& count) {
    if (XCAFDoc_ShapeTool::IsAssembly(label)) {
        TDF_LabelSequence components;
        XCAFDoc_ShapeTool::GetComponents(label, components);
        for (int i = 1; i <= components.Length(); ++i) {
            TDF_Label referred;
            if (XCAFDoc_ShapeTool::GetReferredShape(components.Value(i), referred)) {
                countFrom(shapes, referred, seen, count);
            }
        }
        return;
    }
    ++count.uses;
    TCollection_AsciiString entry;
    TDF_Tool::Entry(label, entry);
    if (seen.insert(entry.ToCString()).second) {
        ++count.parts;
        count.triangles += trianglesOf(XCAFDoc_ShapeTool::GetShape(label));
    }
}

// The file as Open CASCADE's XDE reader gives it, meshed.
bool countFile(const std::string& path, kx::testsupport::CadFormat format, FileCount& count,
               std::string& error) {
    Document xcaf;
    bool read = false;
    if (format == kx::testsupport::CadFormat::Step) {
        STEPCAFControl_Reader reader;
        read = reader.ReadFile(path.c_str()) == IFSelect_RetDone && reader.Transfer(xcaf.document);
    } else {
        IGESControl_Controller::Init();
        IGESCAFControl_Reader reader;
        read = reader.ReadFile(path.c_str()) == IFSelect_RetDone && reader.Transfer(xcaf.document);
    }
    if (!read) {
        error = "Open CASCADE cannot read " + path;
        return false;
    }
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(xcaf.document->Main());
    TDF_LabelSequence free;
    shapes->GetFreeShapes(free);
    std::set<std::string> seen;
    for (int i = 1; i <= free.Length(); ++i) countFrom(shapes, free.Value(i), seen, count);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    using kx::testsupport::CadFormat;
    const std::string folder = argv[1];
    struct File {
        const char* name;
        CadFormat format;
        int parts;  // 0: the turned assembly
    };
    const File files[] = {{"assembly.step", CadFormat::Step, 2},
                          {"pair.igs", CadFormat::Iges, 1},
                          {"turned.step", CadFormat::Step, 0}};
    for (const File& file : files) {
        const std::string path = folder + "/" + file.name;
        std::string error;
        const bool written = file.parts == 0
                                 ? writeTurnedAssembly(path, error)
                                 : kx::testsupport::writeCadAssembly(path, file.format, file.parts, 2, error);
        FileCount count;
        if (!written || !countFile(path, file.format, count, error)) {
            std::cerr << error << "\n";
            return 1;
        }
        std::cout << path << ": " << count.triangles << " triangles in " << count.parts << " distinct parts, "
                  << count.uses << " part uses\n";
    }
    const std::string gltf = folder + "/shared.gltf";
    std::string error;
    if (!kx::testsupport::writeInstancedGltf(gltf, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << gltf << "\n";
    return 0;
}
