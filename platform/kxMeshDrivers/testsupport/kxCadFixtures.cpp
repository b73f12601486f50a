/*
 * Builds assemblies of boxes in memory and writes them as STEP, IGES or BREP files through Open
 * CASCADE. For STEP, buildDocument turns the assembly into an XCAF document, with addPmi as its
 * last step, and writeStep transfers that document to disk. IGES has two routes: a caller's own
 * assembly goes straight to IGES entities in writeIgesSubfigures, while the overload taking counts
 * goes through the XCAF document. Failures come back as false with a message in error. Units and
 * schema are process-wide Open CASCADE parameters, set before a writer is created and set again
 * after writing, so these functions must not run concurrently.
 */
#include "kxCadFixtures.h"

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepToIGES_BREntity.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <IGESBasic_Group.hxx>
#include <IGESBasic_SingularSubfigure.hxx>
#include <IGESBasic_SubfigureDef.hxx>
#include <IGESCAFControl_Writer.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <IGESData_HArray1OfIGESEntity.hxx>
#include <IGESGeom_TransformationMatrix.hxx>
#include <IGESGraph_Color.hxx>
#include <Interface_Static.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <TColStd_HArray2OfReal.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDimTolObjects_DatumObject.hxx>
#include <XCAFDimTolObjects_DimensionObject.hxx>
#include <XCAFDimTolObjects_GeomToleranceObject.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_Datum.hxx>
#include <XCAFDoc_DimTolTool.hxx>
#include <XCAFDoc_Dimension.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_GeomTolerance.hxx>
#include <XCAFDoc_LayerTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>
#include <map>

#include "kxXcafDocument.h"

namespace kx {
namespace testsupport {

namespace {

// A new shape results from each call, with one corner at the origin. The sizes must not be zero,
// as Open CASCADE cannot make a flat box. The order in which this shape's faces are explored gives
// the meaning of the indices in CadPmi::faces.
TopoDS_Shape boxOf(const CadPart& part) {
    return BRepPrimAPI_MakeBox(part.size[0], part.size[1], part.size[2]).Shape();
}

// The file holds the part's numbers (Open CASCADE takes file colours as sRGB).
Quantity_Color colorOf(const CadPart& part) {
    // The colour type matters: the same numbers tagged as linear RGB would be converted on
    // writing, and the file would hold other values for components strictly between 0 and 1.
    return Quantity_Color(part.color[0], part.color[1], part.color[2], Quantity_TOC_sRGB);
}

// The placement in millimetres, or in metres with scale 0.001.
gp_Trsf placementOf(const CadInstance& instance, double scale) {
    const std::array<double, 9>& r = instance.rotation;
    const std::array<double, 3>& t = instance.translation;
    gp_Trsf trsf;
    // SetValues takes a 3 x 4 matrix row by row, so each translation component closes its row.
    // Only the translation is scaled, as a rotation has no unit: a move of 100 mm becomes 0.1 with
    // scale 0.001.
    trsf.SetValues(r[0], r[1], r[2], t[0] * scale, r[3], r[4], r[5], t[1] * scale, r[6], r[7], r[8],
                   t[2] * scale);
    return trsf;
}

gp_Pnt point(const double* p) { return gp_Pnt(p[0], p[1], p[2]); }

// Gathers the segments as separate edges in one compound, as SetPresentation takes a single shape.
// The two ends of a segment must differ: Open CASCADE makes no edge between coincident points, and
// asking for it throws.
TopoDS_Shape presentationOf(const CadPmi& pmi) {
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const std::array<double, 6>& segment : pmi.presentation) {
        // The first three numbers of a segment are its start and the last three its end.
        builder.Add(compound, BRepBuilderAPI_MakeEdge(point(&segment[0]), point(&segment[3])).Edge());
    }
    return compound;
}

// A template because the dimension, datum and tolerance objects have these setters in common but
// no base class that declares them. It has to run before SetObject, which stores the object's
// state on the label.
template <typename Object>
void placePmi(const CadPmi& pmi, Object& object) {
    if (pmi.presentation.empty()) {
        return;
    }
    // The normal and the X direction must be non-zero and not parallel, or the gp constructors
    // throw. An X direction that is not quite perpendicular to the normal is projected into the
    // plane.
    object.SetPlane(gp_Ax2(point(&pmi.plane[0]), gp_Dir(pmi.plane[3], pmi.plane[4], pmi.plane[5]),
                           gp_Dir(pmi.plane[6], pmi.plane[7], pmi.plane[8])));
    object.SetPointTextAttach(point(pmi.textPoint.data()));
    object.SetPresentation(presentationOf(pmi), new TCollection_HAsciiString(pmi.name.c_str()));
}

// Adds the GD&T items to the document; false for a reference outside the assembly.
bool addPmi(const CadAssembly& assembly, const std::vector<TDF_Label>& parts,
            const Handle(TDocStd_Document) & document, std::string& error) {
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    Handle(XCAFDoc_DimTolTool) tool = XCAFDoc_DocumentTool::DimTolTool(document->Main());
    // Datum letter to label, filled while the items are read.
    std::map<std::string, TDF_Label> datums;
    // Links to datums wait here until the items have all been read, so a tolerance may come before
    // its datum in the list.
    std::vector<std::pair<TDF_Label, std::string>> references;  // tolerance label, datum letter
    for (const CadPmi& pmi : assembly.pmi) {
        // The sign is tested before the cast, since a negative index would turn into a huge
        // size_t.
        if (pmi.part < 0 || size_t(pmi.part) >= parts.size()) {
            error = "PMI of an unknown part";
            return false;
        }
        const TDF_Label part = parts[size_t(pmi.part)];
        TDF_LabelSequence faces;
        for (int wanted : pmi.faces) {
            // The exploration restarts for each wanted index, so faces keeps the order of
            // pmi.faces and not that of the box. That order counts for dimensions, where the last
            // face has a role of its own.
            int index = 0;
            for (TopExp_Explorer explorer(XCAFDoc_ShapeTool::GetShape(part), TopAbs_FACE); explorer.More();
                 explorer.Next(), ++index) {
                if (index == wanted) {
                    // Items refer to labels, not to bare shapes, so the face gets a label under
                    // its part; a face used by an earlier item gets its existing label back.
                    faces.Append(shapes->AddSubShape(part, explorer.Current()));
                }
            }
        }
        // An index that matches no face, such as -1 or 6 on a box, adds nothing and leaves the
        // sequence shorter than the request. An item that names no face at all is refused as well.
        if (faces.Length() != int(pmi.faces.size()) || faces.IsEmpty()) {
            error = "PMI on an unknown face";
            return false;
        }
        if (pmi.kind == CadPmi::Dimension) {
            const TDF_Label label = tool->AddDimension();
            TDF_LabelSequence second;
            // A dimension between faces has two sides: the last face becomes the second side and
            // the others stay on the first. Faces {0, 1} give {0} and {1}; a single face {2}
            // leaves the second side empty. Sequences count from 1, so Length() is the index of
            // the last face.
            if (faces.Length() > 1) {
                second.Append(faces.Last());
                faces.Remove(faces.Length());
            }
            tool->SetDimension(faces, second, label);
            Handle(XCAFDimTolObjects_DimensionObject) object = new XCAFDimTolObjects_DimensionObject();
            object->SetType(XCAFDimTolObjects_DimensionType(pmi.type));
            object->SetValue(pmi.value);
            // The deviations extend the value already held, so SetValue has to come first. They
            // are set as a pair: upper 0.1 with lower 0 still writes an explicit zero below, while
            // two zeros leave the dimension without a tolerance.
            if (pmi.upper != 0.0 || pmi.lower != 0.0) {
                object->SetUpperTolValue(pmi.upper);
                object->SetLowerTolValue(pmi.lower);
            }
            placePmi(pmi, *object);
            Handle(XCAFDoc_Dimension) attribute;
            // AddDimension has put this attribute on the label; SetObject then writes the object's
            // content to it. The datum and tolerance branches work the same way, and changes to
            // the object after that point would not reach the document.
            label.FindAttribute(XCAFDoc_Dimension::GetID(), attribute);
            attribute->SetObject(object);
        } else if (pmi.kind == CadPmi::Datum) {
            const TDF_Label label = tool->AddDatum();
            tool->SetDatum(faces, label);
            Handle(XCAFDimTolObjects_DatumObject) object = new XCAFDimTolObjects_DatumObject();
            object->SetName(new TCollection_HAsciiString(pmi.name.c_str()));
            object->SetPosition(1);  // primary: the writer leaves datums without precedence out
            placePmi(pmi, *object);
            Handle(XCAFDoc_Datum) attribute;
            label.FindAttribute(XCAFDoc_Datum::GetID(), attribute);
            attribute->SetObject(object);
            // When two datums carry the same letter, the later one replaces the earlier here, and
            // tolerances naming that letter refer to the later one.
            datums[pmi.name] = label;
        } else {
            const TDF_Label label = tool->AddGeomTolerance();
            tool->SetGeomTolerance(faces, label);
            Handle(XCAFDimTolObjects_GeomToleranceObject) object =
                new XCAFDimTolObjects_GeomToleranceObject();
            object->SetType(XCAFDimTolObjects_GeomToleranceType(pmi.type));
            object->SetTypeOfValue(XCAFDimTolObjects_GeomToleranceTypeValue(pmi.typeOfValue));
            object->SetValue(pmi.value);
            placePmi(pmi, *object);
            Handle(XCAFDoc_GeomTolerance) attribute;
            label.FindAttribute(XCAFDoc_GeomTolerance::GetID(), attribute);
            attribute->SetObject(object);
            if (!pmi.datum.empty()) {
                references.emplace_back(label, pmi.datum);
            }
        }
    }
    for (const auto& reference : references) {
        // The letter is compared exactly, case included.
        auto datum = datums.find(reference.second);
        if (datum == datums.end()) {
            error = "Tolerance of an unknown datum " + reference.second;
            return false;
        }
        tool->SetDatumToGeomTol(datum->second, reference.first);
    }
    return true;
}

// The assembly as an XCAF document: one label per part (coloured), the assembly's components.
bool buildDocument(const CadAssembly& assembly, const Handle(TDocStd_Document) & document,
                   std::string& error) {
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(document->Main());
    Handle(XCAFDoc_LayerTool) layers = XCAFDoc_DocumentTool::LayerTool(document->Main());
    // The assembly's label is made first and stays empty until the components are added below.
    const TDF_Label top = shapes->NewShape();
    TDataStd_Name::Set(top, assembly.name.c_str());
    std::vector<TDF_Label> parts;
    for (const CadPart& part : assembly.parts) {
        // With false the box is kept as a plain part and not taken apart as an assembly. parts
        // runs parallel to assembly.parts, and both the instances and the PMI index it. A part
        // without instances remains a free shape beside the assembly.
        parts.push_back(shapes->AddShape(boxOf(part), false));
        TDataStd_Name::Set(parts.back(), part.name.c_str());
        colors->SetColor(parts.back(), colorOf(part), XCAFDoc_ColorSurf);
        if (part.hiddenLayer) {
            // AddLayer returns the existing label when the name is already known, so several
            // hidden parts share one layer.
            const TDF_Label layer = layers->AddLayer("Hidden");
            layers->SetLayer(parts.back(), layer);
            layers->SetVisibility(layer, false);
        }
    }
    for (const CadInstance& instance : assembly.instances) {
        if (instance.part < 0 || size_t(instance.part) >= parts.size()) {
            error = "Instance of an unknown part";
            return false;
        }
        // The document is in millimetres, hence scale 1.0; the conversion to the file's unit is
        // left to the writer.
        const TDF_Label component = shapes->AddComponent(top, parts[size_t(instance.part)],
                                                         TopLoc_Location(placementOf(instance, 1.0)));
        if (instance.hidden) {
            // The writer fails on an invisible component without a style of its own.
            colors->SetColor(component, colorOf(assembly.parts[size_t(instance.part)]), XCAFDoc_ColorSurf);
            colors->SetVisibility(component, false);
        }
    }
    // Adding components does not rebuild the assembly's own shape: this call does, and without it
    // the shape at top would not hold them. The PMI comes last because it needs the complete list
    // of part labels.
    shapes->UpdateAssemblies();
    return addPmi(assembly, parts, document, error);
}

// multi: null writes one file; else each part goes to a file of its own beside path, named after
// it with multi as prefix, which the main file references.
bool writeStep(const Handle(TDocStd_Document) & document, const std::string& path, bool ap242,
               const char* multi = nullptr) {
    // Init registers the write.step parameters, so it must come before the schema is read or set.
    STEPControl_Controller::Init();
    const int schema = Interface_Static::IVal("write.step.schema");
    // Open CASCADE's writer leaves GD&T values and annotation geometry in millimetres whatever the
    // file's unit: files with PMI are written in millimetres.
    Interface_Static::SetCVal("write.step.unit", ap242 ? "MM" : "M");
    if (ap242) {
        Interface_Static::SetIVal("write.step.schema", 5);
    }
    // Created after the unit and the schema are set, because its model is built from the values in
    // force at that time.
    STEPCAFControl_Writer writer;
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    writer.SetDimTolMode(ap242);
    // The result is kept instead of returned at once, so that the parameters below are set again
    // after a failure too. Write runs only when the transfer succeeded.
    const bool written =
        writer.Transfer(document, STEPControl_AsIs, multi) && writer.Write(path.c_str()) == IFSelect_RetDone;
    // These parameters outlive the writer, and a later write in the same process would inherit
    // metres or the other schema. The schema returns to the value read above, the unit to
    // millimetres.
    Interface_Static::SetCVal("write.step.unit", "MM");
    Interface_Static::SetIVal("write.step.schema", schema);
    return written;
}

// Subfigure definitions for the parts and the assembly, singular subfigures for the instances.
bool writeIgesSubfigures(const CadAssembly& assembly, const std::string& path, std::string& error) {
    IGESControl_Controller::Init();
    // Metres, and mode 0 for separate faces instead of a BRep solid. The code below depends on
    // that mode: it expects a box to come back as a group of faces it can colour.
    IGESControl_Writer writer("M", 0);
    std::vector<Handle(IGESBasic_SubfigureDef)> definitions;
    for (const CadPart& part : assembly.parts) {
        BRepToIGES_BREntity converter;
        converter.Init();
        // The converter takes the file's unit from the writer's model, so the box, built in
        // millimetres, comes out in metres.
        converter.SetModel(writer.Model());
        converter.SetTransferProcess(writer.TransferProcess());
        const Handle(IGESData_IGESEntity) body = converter.TransferShape(boxOf(part));
        const Handle(IGESBasic_Group) faces = Handle(IGESBasic_Group)::DownCast(body);
        // DownCast gives null for another entity type, and the loop over the faces below could not
        // run on it.
        if (faces.IsNull()) {
            error = "Unexpected IGES body";
            return false;
        }
        Handle(IGESGraph_Color) color = new IGESGraph_Color();
        // IGES colour components are percentages: 0.25 becomes 25.
        color->Init(part.color[0] * 100.0, part.color[1] * 100.0, part.color[2] * 100.0,
                    new TCollection_HAsciiString(part.name.c_str()));
        writer.AddEntity(color);
        for (int i = 1; i <= faces->NbEntities(); ++i) {
            // A face refers to its colour by entity, so the colour number passed with it stays 0.
            faces->Entity(i)->InitColor(color, 0);
        }
        Handle(IGESData_HArray1OfIGESEntity) content = new IGESData_HArray1OfIGESEntity(1, 1);
        content->SetValue(1, body);
        definitions.push_back(new IGESBasic_SubfigureDef());
        // The first argument is the nesting depth: 0, as a part's definition holds no other
        // subfigure. definitions keeps the order of assembly.parts, so an instance's part number
        // indexes it directly.
        definitions.back()->Init(0, new TCollection_HAsciiString(part.name.c_str()), content);
    }
    std::vector<Handle(IGESData_IGESEntity)> instances;
    for (const CadInstance& instance : assembly.instances) {
        if (instance.part < 0 || size_t(instance.part) >= definitions.size()) {
            error = "Instance of an unknown part";
            return false;
        }
        // These entities are filled in by hand and nobody converts their units later, so the
        // translation is brought to metres here.
        const gp_Trsf placement = placementOf(instance, 0.001);
        Handle(TColStd_HArray2OfReal) values = new TColStd_HArray2OfReal(1, 3, 1, 4);
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                // Both sides count from 1, and column 4 is the translation: a move of 100 mm along
                // x ends as 0.1 in row 1, column 4.
                values->SetValue(r, c, placement.Value(r, c));
            }
        }
        Handle(IGESGeom_TransformationMatrix) matrix = new IGESGeom_TransformationMatrix();
        matrix->Init(values);
        Handle(IGESBasic_SingularSubfigure) entity = new IGESBasic_SingularSubfigure();
        // The subfigure's own offset and scale stay neutral, as the matrix carries the whole
        // placement.
        entity->Init(definitions[size_t(instance.part)], gp_XYZ(0, 0, 0), false, 1.0);
        entity->InitTransf(matrix);
        if (instance.hidden) {
            // The first status number is the blank flag.
            entity->InitStatus(1, 0, 0, 0);
        }
        instances.push_back(entity);
    }
    // The definitions are not added by themselves: AddEntity also brings in what an entity refers
    // to, so a part's definition enters the model through its instances.
    if (assembly.name.empty()) {
        for (const Handle(IGESData_IGESEntity) & instance : instances) {
            writer.AddEntity(instance);
        }
    } else if (!instances.empty()) {
        Handle(IGESData_HArray1OfIGESEntity) content =
            new IGESData_HArray1OfIGESEntity(1, int(instances.size()));
        for (size_t i = 0; i < instances.size(); ++i) {
            content->SetValue(int(i) + 1, instances[i]);
        }
        Handle(IGESBasic_SubfigureDef) top = new IGESBasic_SubfigureDef();
        // Depth 1, because this definition holds instances of the depth 0 part definitions.
        top->Init(1, new TCollection_HAsciiString(assembly.name.c_str()), content);
        Handle(IGESBasic_SingularSubfigure) entity = new IGESBasic_SingularSubfigure();
        entity->Init(top, gp_XYZ(0, 0, 0), false, 1.0);
        writer.AddEntity(entity);
    }
    writer.ComputeModel();
    if (!writer.Write(path.c_str())) {
        error = "Fail to write " + path;
        return false;
    }
    return true;
}

using Document = kx::testsupport::XcafDocument;

}  // namespace

// Chooses the route by format. The check for parts comes first because the BREP branch takes the
// first part without looking, ignoring instances, colours and PMI. Each failure fills error.
bool writeCadAssembly(const std::string& path, CadFormat format, const CadAssembly& assembly,
                      std::string& error) {
    if (assembly.parts.empty()) {
        error = "Assembly without parts";
        return false;
    }
    if (format == CadFormat::Brep) {
        if (!BRepTools::Write(boxOf(assembly.parts.front()), path.c_str())) {
            error = "Fail to write " + path;
            return false;
        }
        return true;
    }
    if (format == CadFormat::Iges) {
        return writeIgesSubfigures(assembly, path, error);
    }
    Document xcaf;
    if (!buildDocument(assembly, xcaf.document, error)) {
        return false;
    }
    // The presence of PMI alone decides on AP242 and, with it, on millimetres.
    if (!writeStep(xcaf.document, path, !assembly.pmi.empty())) {
        error = "Fail to write " + path;
        return false;
    }
    return true;
}

// PMI is still checked by buildDocument, so a wrong reference fails the call, but none is written,
// since writeStep gets false for ap242.
bool writeExternalStepAssembly(const std::string& path, const CadAssembly& assembly, std::string& error) {
    Document xcaf;
    if (assembly.parts.empty() || !buildDocument(assembly, xcaf.document, error)) {
        // buildDocument fills error on each of its failures, so with error empty on entry, an
        // empty message here means that there were no parts.
        error = error.empty() ? "Assembly without parts" : error;
        return false;
    }
    // A prefix that is not null is what selects the multi-file mode.
    if (!writeStep(xcaf.document, path, false, "")) {
        error = "Fail to write " + path;
        return false;
    }
    return true;
}

// Instances are listed part by part, so instance j of part i has index i * instancesPerPart + j.
// With 3 parts of 2 instances, the names are Bolt, Part1 and Part2, and index 5 is the second
// Part2, at (100, 200, 0). A partCount of zero gives an assembly without parts, which the writer
// of assemblies refuses.
CadAssembly gridAssembly(int partCount, int instancesPerPart) {
    CadAssembly assembly;
    for (int i = 0; i < partCount; ++i) {
        CadPart part;
        part.name = i == 0 ? "Bolt" : "Part" + std::to_string(i);
        assembly.parts.push_back(part);
        for (int j = 0; j < instancesPerPart; ++j) {
            CadInstance instance;
            instance.part = i;
            instance.translation = {{100.0 * j, 100.0 * i, 0.0}};
            assembly.instances.push_back(instance);
        }
    }
    return assembly;
}

void addBracketPart(CadAssembly& assembly) {
    CadPart part;
    part.name = "Bracket";
    part.size = {{5.0, 15.0, 40.0}};
    part.color = {{0.0, 0.0, 1.0}};
    assembly.parts.push_back(part);
    CadInstance instance;
    // Read after the push, so it is the new part's index whatever the assembly held before;
    // existing indices stay valid.
    instance.part = int(assembly.parts.size() - 1);
    instance.translation = {{100.0, -200.0, 0.0}};
    assembly.instances.push_back(instance);
    // push_back stored a copy, so the variable can be reused for the second placement. Two negated
    // axes make a half turn with determinant 1, not a mirror.
    instance.rotation = {{-1, 0, 0, 0, -1, 0, 0, 0, 1}};
    instance.translation = {{-100.0, -200.0, 0.0}};
    assembly.instances.push_back(instance);
}

// IGES takes the XCAF document here instead of the subfigure route of the other overload, so the
// two overloads give differently structured IGES files for the same assembly.
bool writeCadAssembly(const std::string& path, CadFormat format, int partCount, int instancesPerPart,
                      std::string& error) {
    const CadAssembly assembly = gridAssembly(partCount, instancesPerPart);
    if (format != CadFormat::Iges) {
        return writeCadAssembly(path, format, assembly, error);
    }
    Document xcaf;
    if (!buildDocument(assembly, xcaf.document, error)) {
        return false;
    }
    IGESControl_Controller::Init();
    // Set before the writer is created, which reads the unit in its constructor, and put to
    // millimetres again before the result is looked at, so a failed write leaves no metres behind.
    Interface_Static::SetCVal("write.iges.unit", "M");
    IGESCAFControl_Writer writer;
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    const bool written = writer.Transfer(xcaf.document) && writer.Write(path.c_str());
    Interface_Static::SetCVal("write.iges.unit", "MM");
    if (!written) {
        error = "Fail to write " + path;
    }
    return written;
}

}  // namespace testsupport
}  // namespace kx
