// Scene saving through Open CASCADE's XCAF writers (STEP, IGES): each node with content becomes an
// assembly label named after it, each distinct geometry use a part label (its triangles as planar
// faces of one shell, coloured with its material's diffuse colour), placed as a component by the
// node's local placement. A placement that is not rigid (a scale) cannot be a component location: it
// is applied to the vertices of the parts below it instead. stepWithoutStepStructure writes one part:
// every triangle at its world place in one shape named after the saved object.

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRep_Builder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESCAFControl_Writer.hxx>
#include <IGESControl_Controller.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <Standard_Failure.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneSaving.h"

namespace kx {

namespace {

using Matrix = std::array<float, 16>;  // row-major, translation in the last column

Matrix identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix matrixOf(const kxGenericTransformation<float>& t) {
    Matrix m;
    scenesave::homogeneous(t, m.data());
    return m;
}

// The product applies b first and a second, so callers pass the parent's matrix on the left and
// the child's local one on the right.
Matrix times(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[size_t(4 * r + k)] * b[size_t(4 * k + c)];
            out[size_t(4 * r + c)] = sum;
        }
    }
    return out;
}

// Exact comparison is enough here: convert is handed identity() itself when nothing has to be
// moved into the vertices.
bool isIdentity(const Matrix& m) { return m == identity(); }

// A rotation (orthonormal, determinant 1) and a translation.
bool isRigid(const Matrix& m) {
    // Dot products of the columns: 1 for a column with itself, 0 for two different ones. A scale
    // of 2 gives 4 and is refused; a scale of 1.000001 gives about 1.000002, within the tolerance,
    // and passes as rounding noise.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double dot = 0.0;
            for (int k = 0; k < 3; ++k) dot += double(m[size_t(4 * k + i)]) * m[size_t(4 * k + j)];
            if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > 1e-5) return false;
        }
    }
    // A mirror such as diag(-1, 1, 1) has orthonormal columns and passes the loop above; only its
    // determinant of -1 tells it from a rotation.
    const double det = double(m[0]) * (double(m[5]) * m[10] - double(m[6]) * m[9]) -
                       double(m[1]) * (double(m[4]) * m[10] - double(m[6]) * m[8]) +
                       double(m[2]) * (double(m[4]) * m[9] - double(m[5]) * m[8]);
    return det > 0.0;
}

// Callers pass only the identity or a matrix isRigid has accepted, since a location is meant to
// carry a rotation and a translation. The bottom row is left out, as gp_Trsf takes three rows of
// four.
TopLoc_Location locationOf(const Matrix& m) {
    gp_Trsf trsf;
    trsf.SetValues(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]);
    return TopLoc_Location(trsf);
}

// Sums in double, so that the float products lose no more precision on the way to gp_Pnt. The
// bottom row is not read: the matrix is taken as affine.
gp_Pnt apply(const Matrix& m, const Wm4::Vector3<float>& p) {
    double out[3];
    for (int r = 0; r < 3; ++r) {
        out[r] = double(m[size_t(4 * r)]) * p[0] + double(m[size_t(4 * r + 1)]) * p[1] +
                 double(m[size_t(4 * r + 2)]) * p[2] + m[size_t(4 * r + 3)];
    }
    return gp_Pnt(out[0], out[1], out[2]);
}

// The triangles of geometry, moved by m, as planar faces added to builder's compound. Degenerate
// triangles are left out; returns the number of faces added.
int addTriangles(const kxBaseGeometry& geometry, const Matrix& m, BRep_Builder& builder,
                 TopoDS_Shape& target) {
    // Both buffers are dereferenced without a test; checked() has to accept the geometry first, as
    // part and flatten see to.
    const kxVertexBuffer& vertices = *geometry.getVBuffer();
    const kxIndexBuffer& indices = *geometry.getIBuffer();
    const size_t triangles = size_t(indices.GetIndexQuantity()) / 3;
    int added = 0;
    for (size_t t = 0; t < triangles; ++t) {
        gp_Pnt p[3];
        for (size_t c = 0; c < 3; ++c)
            p[c] = apply(m, vertices.Position3(int(scenesave::indexAt(indices, 3 * t + c))));
        // The distances find corners that coincide, the cross product finds corners on one line:
        // (0,0,0), (1,0,0), (2,0,0) are 1, 1 and 2 apart, yet their cross product is 0. Neither
        // kind has a plane to build a face on. The test runs on moved points, so a triangle
        // flattened by m is dropped as well.
        if (p[0].Distance(p[1]) <= gp::Resolution() || p[1].Distance(p[2]) <= gp::Resolution() ||
            p[0].Distance(p[2]) <= gp::Resolution() ||
            gp_Vec(p[0], p[1]).Crossed(gp_Vec(p[0], p[2])).Magnitude() <= gp::Resolution()) {
            continue;
        }
        // The last argument closes the wire from the third corner back to the first. Each triangle
        // gets vertices and edges of its own; neighbours share none.
        BRepBuilderAPI_MakePolygon polygon(p[0], p[1], p[2], Standard_True);
        if (!polygon.IsDone()) continue;
        BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
        if (!face.IsDone()) continue;
        builder.Add(target, face.Face());
        ++added;
    }
    return added;
}

// An XCAF document open for the length of one save, with the two tools that write shapes and
// colours into it. The members are filled in order: the tools are found through the main label,
// which exists only once NewDocument has run.
struct XcafWriterDocument {
    XcafWriterDocument() {
        application = XCAFApp_Application::GetApplication();
        application->NewDocument("MDTV-XCAF", document);
        shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
        colors = XCAFDoc_DocumentTool::ColorTool(document->Main());
    }
    ~XcafWriterDocument() {
        // Clears the attributes of the root and, by the true argument, of the labels below it
        // while the document is still open; Close comes last.
        document->Main().Root().ForgetAllAttributes(Standard_True);
        application->Close(document);
    }
    // The destructor closes the document, so a copy would close it a second time.
    XcafWriterDocument(const XcafWriterDocument&) = delete;
    XcafWriterDocument& operator=(const XcafWriterDocument&) = delete;

    Handle(TDocStd_Application) application;
    Handle(TDocStd_Document) document;
    Handle(XCAFDoc_ShapeTool) shapes;
    Handle(XCAFDoc_ColorTool) colors;
};

// Turns scene nodes into labels of one document. The same builder serves all objects of a save, so
// a geometry used in several of them is checked once and can share one part label.
class XcafSceneBuilder {
public:
    XcafSceneBuilder(XcafWriterDocument& document, std::list<std::string>& messages)
        : mDoc(document), mMessages(messages) {}

    // The label of spatial's content in its own frame, moved by pre; null label when it holds no
    // triangle. ok false on a broken geometry.
    TDF_Label convert(const kxSpatial& spatial, const Matrix& pre, bool& ok) {
        // The const_cast only lets DynamicCast take the pointer; the result is held as const and
        // the scene is not changed.
        if (const auto* geometry = DynamicCast<kxBaseGeometry>(const_cast<kxSpatial*>(&spatial))) {
            return part(*geometry, pre, ok);
        }
        const auto* node = DynamicCast<kxNode>(const_cast<kxSpatial*>(&spatial));
        // Other kinds of spatial give a null label and leave ok true, so the parent just leaves
        // them out.
        if (node == nullptr) return TDF_Label();
        std::vector<std::pair<TDF_Label, Matrix>> components;
        for (int i = 0; i < node->GetQuantity() && ok; ++i) {
            const kxSpatial* child = node->GetChild(i);
            if (child == nullptr) continue;
            const Matrix local = matrixOf(child->getLocalTransformation());
            // A rigid local placement becomes the component's location, but only while pre is the
            // identity. Otherwise it is folded into pre and ends up in the vertices. Below a child
            // scaled by 2, a grandchild moved by 3 along x gets pre = scale * move, so its vertex
            // at x = 1 is written at 2 * (1 + 3) = 8 and its component stays at the identity.
            const bool placed = isIdentity(pre) && isRigid(local);
            const TDF_Label label = convert(*child, placed ? identity() : times(pre, local), ok);
            if (!label.IsNull()) components.emplace_back(label, placed ? local : identity());
        }
        // The children come before the assembly label is made, so a node without triangles leaves
        // no empty assembly behind.
        if (!ok || components.empty()) return TDF_Label();
        const TDF_Label assembly = mDoc.shapes->NewShape();
        // Standard_True has the bytes of the name read as UTF-8; without it each byte would become
        // a character of its own.
        TDataStd_Name::Set(assembly, TCollection_ExtendedString(spatial.GetName().c_str(), Standard_True));
        for (const auto& component : components) {
            mDoc.shapes->AddComponent(assembly, component.first, locationOf(component.second));
        }
        return assembly;
    }

    // Every triangle below spatial at its place in world (the saved object's frame).
    void flatten(const kxSpatial& spatial, const Matrix& world, BRep_Builder& builder,
                 TopoDS_Compound& target, bool& ok, int& faces) {
        // World already includes this geometry's own local transformation, multiplied in by the
        // caller, and goes straight into the vertices. No labels are made or reused here, so a
        // shared geometry is written again at each use.
        if (const auto* geometry = DynamicCast<kxBaseGeometry>(const_cast<kxSpatial*>(&spatial))) {
            if (!checked(*geometry, ok)) return;
            faces += addTriangles(*geometry, world, builder, target);
            return;
        }
        if (const auto* node = DynamicCast<kxNode>(const_cast<kxSpatial*>(&spatial))) {
            for (int i = 0; i < node->GetQuantity() && ok; ++i) {
                if (const kxSpatial* child = node->GetChild(i)) {
                    flatten(*child, times(world, matrixOf(child->getLocalTransformation())), builder, target,
                            ok, faces);
                }
            }
        }
    }

    const kxMaterialState* firstMaterial() const { return mFirstMaterial; }

private:
    // False has two meanings, told apart by ok: without either buffer the geometry is skipped and
    // ok stays as it was; with buffers that fail the check, a message is added and ok turns false,
    // which ends the save.
    bool checked(const kxBaseGeometry& geometry, bool& ok) {
        if (geometry.getVBuffer() == nullptr && geometry.getIBuffer() == nullptr) return false;
        std::string reason;
        const auto buffers = std::make_pair(geometry.getVBuffer(), geometry.getIBuffer());
        // The lookup comes first, so buffers shared by many geometries are walked through only
        // once.
        if (mChecked.count(buffers) == 0 && !scenesave::triangleGeometry(geometry, reason)) {
            mMessages.push_back("Fail to save geometry '" + geometry.GetName() + "': " + reason);
            ok = false;
            return false;
        }
        mChecked.insert(buffers);
        // Stays null until an accepted geometry has a material; the first one found is kept.
        if (mFirstMaterial == nullptr) mFirstMaterial = geometry.getMaterialState();
        return true;
    }

    TDF_Label part(const kxBaseGeometry& geometry, const Matrix& pre, bool& ok) {
        if (!checked(geometry, ok)) return TDF_Label();
        // The key holds all that shapes the part: buffers, material for the colour, and pre
        // because it is worked into the vertices. Two uses under different scales thus get two
        // parts. The name is not in the key, so a reused part keeps the name of the geometry met
        // first.
        const auto key =
            std::make_tuple(geometry.getVBuffer(), geometry.getIBuffer(),
                            static_cast<const kxMaterialState*>(geometry.getMaterialState()), pre);
        const auto found = mParts.find(key);
        if (found != mParts.end()) return found->second;
        BRep_Builder builder;
        TopoDS_Shell shell;
        builder.MakeShell(shell);
        // A copy of a TopoDS_Shape refers to the same underlying shape, so faces added to target
        // are also in shell, which is what AddShape gets below.
        TopoDS_Shape target = shell;
        // The null label is stored as well, so a geometry with only degenerate triangles is not
        // gone through again at its next use.
        if (addTriangles(geometry, pre, builder, target) == 0) return mParts[key] = TDF_Label();
        // Standard_False keeps the shape as one part and does not have it split into an assembly.
        const TDF_Label label = mDoc.shapes->AddShape(shell, Standard_False);
        TDataStd_Name::Set(label, TCollection_ExtendedString(geometry.GetName().c_str(), Standard_True));
        if (const kxMaterialState* material = geometry.getMaterialState()) {
            mDoc.colors->SetColor(label,
                                  Quantity_Color(material->Diffuse.R(), material->Diffuse.G(),
                                                 material->Diffuse.B(), Quantity_TOC_sRGB),
                                  XCAFDoc_ColorSurf);
        }
        return mParts[key] = label;
    }

    XcafWriterDocument& mDoc;
    std::list<std::string>& mMessages;
    const kxMaterialState* mFirstMaterial = nullptr;
    std::set<std::pair<const kxVertexBuffer*, const kxIndexBuffer*>> mChecked;  // buffers checked once
    // Part labels by geometry use, null where no face came out. The labels belong to mDoc, so the
    // builder must not outlive the document.
    std::map<std::tuple<const kxVertexBuffer*, const kxIndexBuffer*, const kxMaterialState*, Matrix>,
             TDF_Label>
        mParts;
};

// Fills the document from objects; false (message set) when nothing can be written.
bool fillDocument(XcafWriterDocument& document, const std::vector<kxPointer<kxObject>>& objects, bool flat,
                  std::list<std::string>& messages) {
    XcafSceneBuilder builder(document, messages);
    bool ok = true;
    int written = 0;
    for (const kxPointer<kxObject>& object : objects) {
        const kxSpatial* spatial = DynamicCast<kxSpatial>(object.get());
        if (spatial == nullptr) {
            messages.push_back("Fail to save: an object is not a scene node or geometry");
            return false;
        }
        const Matrix top = matrixOf(spatial->getLocalTransformation());
        if (flat) {
            BRep_Builder shapes;
            TopoDS_Compound compound;
            shapes.MakeCompound(compound);
            int faces = 0;
            builder.flatten(*spatial, top, shapes, compound, ok, faces);
            if (!ok) return false;
            // An object without faces is passed over here and fails the save only if no other
            // object has any, by the count at the end.
            if (faces == 0) continue;
            // Standard_False matters for a compound: with true, the tool could make an assembly
            // out of its faces, where one part is wanted.
            const TDF_Label label = document.shapes->AddShape(compound, Standard_False);
            TDataStd_Name::Set(label, TCollection_ExtendedString(spatial->GetName().c_str(), Standard_True));
            if (const kxMaterialState* material = builder.firstMaterial()) {
                document.colors->SetColor(label,
                                          Quantity_Color(material->Diffuse.R(), material->Diffuse.G(),
                                                         material->Diffuse.B(), Quantity_TOC_sRGB),
                                          XCAFDoc_ColorSurf);
            }
            ++written;
            continue;
        }
        // The identity counts as rigid too, so an unmoved object is converted with the identity
        // and its label stands at the top by itself. A scaled one has its scale passed down as pre
        // and needs no placement afterwards.
        const bool placed = isRigid(top);
        const TDF_Label label = builder.convert(*spatial, placed ? identity() : top, ok);
        if (!ok) return false;
        if (label.IsNull()) continue;
        // A label at the top of the document has no component to carry a location, so the
        // placement would be lost without this extra assembly.
        if (placed && !isIdentity(top)) {
            // The saved object's own placement: one component of a top assembly.
            const TDF_Label assembly = document.shapes->NewShape();
            TDataStd_Name::Set(assembly,
                               TCollection_ExtendedString(spatial->GetName().c_str(), Standard_True));
            document.shapes->AddComponent(assembly, label, locationOf(top));
        }
        ++written;
    }
    if (written == 0) {
        messages.push_back("Fail to save: the scene has no triangles");
        return false;
    }
    // Adding components changes only the labels; this call rebuilds the assemblies' shapes from
    // them and must follow the last AddComponent and precede the transfer.
    document.shapes->UpdateAssemblies();
    return true;
}

// Builds the whole document in memory, then hands it to one writer. Cancelling is asked once,
// between the two, before the target file is touched. The document lives inside the try, so it is
// closed on each way out, an exception included.
bool writeCad(const std::vector<kxPointer<kxObject>>& objects, const std::string& path, bool step, bool flat,
              kxProgressNotifierInterface* progress, std::list<std::string>& messages) {
    try {
        XcafWriterDocument document;
        if (!fillDocument(document, objects, flat, messages)) return false;
        if (progress != nullptr && progress->shouldCancel()) {
            messages.push_back("Fail to save " + path + ": cancelled");
            return false;
        }
        bool written = false;
        if (step) {
            STEPControl_Controller::Init();
            STEPCAFControl_Writer writer;
            writer.SetColorMode(true);
            writer.SetNameMode(true);
            // The && keeps Write from running after a failed transfer. The STEP writer answers
            // with a status, the IGES one below with a plain yes or no.
            written = writer.Transfer(document.document, STEPControl_AsIs) &&
                      writer.Write(path.c_str()) == IFSelect_RetDone;
        } else {
            IGESControl_Controller::Init();
            IGESCAFControl_Writer writer;
            writer.SetColorMode(true);
            writer.SetNameMode(true);
            written = writer.Transfer(document.document) && writer.Write(path.c_str());
        }
        if (!written) messages.push_back("Fail to save " + path + ": the writer failed");
        return written;
    } catch (const Standard_Failure& failure) {
        // Open CASCADE reports errors by throwing classes derived from Standard_Failure; here they
        // turn into a message and false.
        messages.push_back("Fail to save " + path + ": " + failure.GetMessageString());
        return false;
    }
}

}  // namespace

bool step::StepMeshDriver::saveMeshes(const std::vector<kxPointer<kxObject>>& objects,
                                      const std::string& path, kxProgressNotifierInterface* progress,
                                      const SaveMeshOptions& options) {
    clearMessages();
    std::list<std::string> messages;
    // The option picks flat: one part per saved object in place of the assembly tree. Messages
    // gather in a local list, since writeCad knows no driver.
    const bool saved = writeCad(objects, path, true, options.stepWithoutStepStructure, progress, messages);
    for (const std::string& message : messages) addMessage(message);
    return saved;
}

bool kxCtMeshDriver::saveMeshes(const std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                                kxProgressNotifierInterface* progress, const SaveMeshOptions& /*options*/) {
    clearMessages();
    std::list<std::string> messages;
    // IGES is written with the assembly tree, as flat is fixed to false and the options are not
    // read.
    const bool saved = writeCad(objects, path, false, false, progress, messages);
    for (const std::string& message : messages) addMessage(message);
    return saved;
}

}  // namespace kx
