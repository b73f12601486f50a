#include "kxCadFixtures.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepTools.hxx>
#include <IGESCAFControl_Writer.hxx>
#include <IGESControl_Controller.hxx>
#include <Interface_Static.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>

namespace kx {
namespace testsupport {

bool writeCadAssembly(const std::string& path, CadFormat format, int partCount, int instancesPerPart,
                      std::string& error) {
    if (format == CadFormat::Brep) {
        const TopoDS_Shape box = BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape();
        if (!BRepTools::Write(box, path.c_str())) {
            error = "Fail to write " + path;
            return false;
        }
        return true;
    }
    Handle(TDocStd_Application) application = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) document;
    application->NewDocument("MDTV-XCAF", document);
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(document->Main());
    const TDF_Label assembly = shapes->NewShape();
    TDataStd_Name::Set(assembly, "Assembly");
    for (int i = 0; i < partCount; ++i) {
        const TopoDS_Shape box = BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape();
        const TDF_Label part = shapes->AddShape(box, false);
        TDataStd_Name::Set(part, i == 0 ? TCollection_ExtendedString("Bolt")
                                        : TCollection_ExtendedString(("Part" + std::to_string(i)).c_str()));
        colors->SetColor(part, Quantity_Color(1.0, 0.0, 0.0, Quantity_TOC_RGB), XCAFDoc_ColorSurf);
        for (int j = 0; j < instancesPerPart; ++j) {
            gp_Trsf placement;
            placement.SetTranslation(gp_Vec(100.0 * j, 100.0 * i, 0.0));
            shapes->AddComponent(assembly, part, TopLoc_Location(placement));
        }
    }
    shapes->UpdateAssemblies();
    bool written = false;
    if (format == CadFormat::Step) {
        STEPControl_Controller::Init();
        Interface_Static::SetCVal("write.step.unit", "M");
        STEPCAFControl_Writer writer;
        writer.SetColorMode(true);
        writer.SetNameMode(true);
        written =
            writer.Transfer(document, STEPControl_AsIs) && writer.Write(path.c_str()) == IFSelect_RetDone;
        Interface_Static::SetCVal("write.step.unit", "MM");
    } else {
        IGESControl_Controller::Init();
        Interface_Static::SetCVal("write.iges.unit", "M");
        IGESCAFControl_Writer writer;
        writer.SetColorMode(true);
        writer.SetNameMode(true);
        written = writer.Transfer(document) && writer.Write(path.c_str());
        Interface_Static::SetCVal("write.iges.unit", "MM");
    }
    application->Close(document);
    if (!written) {
        error = "Fail to write " + path;
    }
    return written;
}

}  // namespace testsupport
}  // namespace kx
