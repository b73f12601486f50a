// An Open CASCADE reading of a STEP file: its free shapes, their faces and triangles once meshed, and
// the bounding box, as one line "shapes <n> faces <n> triangles <n> box <xmin> <ymin> <zmin> <xmax>
// <ymax> <zmax>".
//   geomExportStepReader <file.step>
#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <cstdio>

// Exits with 2 on wrong usage, 1 when the file cannot be read or transferred, and 0 after printing
// the facts. Errors go to stderr, so stdout carries nothing but the line a caller parses.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file.step>\n", argv[0]);
        return 2;
    }
    Handle(XCAFApp_Application) application = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) document;
    application->NewDocument("MDTV-XCAF", document);
    STEPCAFControl_Reader reader;
    if (reader.ReadFile(argv[1]) != IFSelect_RetDone || !reader.Transfer(document)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    TDF_LabelSequence free;
    shapes->GetFreeShapes(free);
    Bnd_Box box;
    long faces = 0, triangles = 0;
    // Open CASCADE sequences are numbered from 1, hence the inclusive upper bound.
    for (Standard_Integer i = 1; i <= free.Length(); ++i) {
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(free.Value(i));
        // Constructing the object does the meshing and stores the triangles in the shape's faces,
        // so it must precede the Triangulation calls below. The 1.0 is the allowed linear
        // deflection, in model units: a larger value gives fewer triangles on curved faces.
        BRepMesh_IncrementalMesh mesh(shape, 1.0);
        BRepBndLib::Add(shape, box);
        for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
            ++faces;
            TopLoc_Location location;
            Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(TopoDS::Face(e.Current()), location);
            // A face that could not be meshed has a null triangulation; it still counts as a face
            // but adds no triangles.
            if (!t.IsNull()) triangles += t->NbTriangles();
        }
    }
    Standard_Real x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    // Get throws on a void box, so a file without shapes prints six zeros instead.
    if (!box.IsVoid()) box.Get(x0, y0, z0, x1, y1, z1);
    std::printf("shapes %d faces %ld triangles %ld box %g %g %g %g %g %g\n", free.Length(), faces, triangles,
                x0, y0, z0, x1, y1, z1);
    return 0;
}
