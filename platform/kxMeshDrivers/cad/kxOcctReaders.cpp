// The Open CASCADE readers of the CAD drivers: the module libkxMeshDriversCad, loaded at the first CAD
// load (src/kxCadReaders.h).

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IGESCAFControl_Reader.hxx>
#include <IGESData_IGESEntity.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Interface_InterfaceModel.hxx>
#include <Poly_Triangulation.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPConstruct_ExternRefs.hxx>
#include <Standard_Failure.hxx>
#include <Standard_Version.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TransferBRep.hxx>
#include <Transfer_Binder.hxx>
#include <Transfer_TransientProcess.hxx>
#include <VrmlData_Appearance.hxx>
#include <VrmlData_DataMapOfShapeAppearance.hxx>
#include <VrmlData_Material.hxx>
#include <VrmlData_Scene.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_LayerTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XSControl_TransferReader.hxx>
#include <XSControl_WorkSession.hxx>
#include <algorithm>
#include <cmath>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "kxCadReaders.h"
#include "kxMeshDrivers/kxVrmlUrls.h"
#include "kxModelFolder.h"
#include "kxOcctMessages.h"
#include "kxOcctPmi.h"
#include "kxRegularFile.h"
#include "kxSceneBuild.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLogObject.h"

namespace kx {

namespace {

using meshdrivers::DescriptorInputBuffer;
using meshdrivers::MeshData;
using meshdrivers::RegularFile;

// Reads text held in memory, which must outlive it.
class TextInputBuffer : public std::streambuf {
public:
    // The whole text becomes the get area at once and no refill is defined, so a stream on this
    // buffer reaches end of file right after the last byte. Empty text gives end of file on the
    // first read.
    explicit TextInputBuffer(const std::string& text) {
        char* begin = const_cast<char*>(text.data());  // the get area is only read
        setg(begin, begin, begin + text.size());
    }
};

// ---- Shapes to meshes

// Appends the triangles of face (none when it has no triangulation).
void triangulateFace(const TopoDS_Face& face, MeshData& data) {
    // Triangulation nodes are stored in the face's own frame; the location filled in here brings
    // them into the frame of the shape being explored.
    TopLoc_Location location;
    const Handle(Poly_Triangulation)& triangulation = BRep_Tool::Triangulation(face, location);
    if (triangulation.IsNull() || triangulation->NbNodes() == 0) {
        return;
    }
    const gp_Trsf transformation = location.Transformation();
    // Index of this face's first vertex. Each face appends its own nodes, so points on a shared
    // edge are stored once per face. After a first face of 4 nodes, positions holds 12 floats and
    // base is 4, so triangle (1, 2, 3) of the next face becomes 4, 5, 6.
    const uint32_t base = uint32_t(data.positions.size() / 3);
    for (int i = 1; i <= triangulation->NbNodes(); ++i) {
        const gp_Pnt p = triangulation->Node(i).Transformed(transformation);
        data.positions.push_back(float(p.X()));
        data.positions.push_back(float(p.Y()));
        data.positions.push_back(float(p.Z()));
    }
    // The triangulation follows the surface, not the face's orientation, so the triangles of a
    // reversed face get two corners swapped to turn their winding round.
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    const int nodes = triangulation->NbNodes();
    for (int i = 1; i <= triangulation->NbTriangles(); ++i) {
        int a = 0, b = 0, c = 0;
        triangulation->Triangle(i).Get(a, b, c);
        // Node numbers run from 1 to nodes. A triangle that names any other is dropped, so the
        // indices stay within the vertices this face has just added.
        if (a < 1 || b < 1 || c < 1 || a > nodes || b > nodes || c > nodes) {
            continue;
        }
        if (reversed) {
            std::swap(b, c);
        }
        data.indices.push_back(base + uint32_t(a - 1));
        data.indices.push_back(base + uint32_t(b - 1));
        data.indices.push_back(base + uint32_t(c - 1));
    }
}

// gp_Trsf counts rows and columns from 1 and holds only three rows, the fourth column being the
// translation. The constant last row (0, 0, 0, 1) is filled in by hand.
kxGenericTransformation<float> placementOf(const gp_Trsf& trsf) {
    Wm4::Matrix4<float> h;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            h(r, c) = float(trsf.Value(r + 1, c + 1));
        }
    }
    h(3, 0) = h(3, 1) = h(3, 2) = 0.0f;
    h(3, 3) = 1.0f;
    kxGenericTransformation<float> t;
    t.FromHomogeneousMatrix(h, false);
    return t;
}

IMeshTools_Parameters meshParameters(const kxCtMeshDriver::TesselationParameters& t) {
    IMeshTools_Parameters p;
    p.Deflection = t.sag;
    // An interior sag of zero or less means "not set": the sag of the boundaries then serves for
    // the inside of faces too.
    p.DeflectionInterior = t.interiorSag > 0.0 ? t.interiorSag : t.sag;
    // Degrees to radians, as the mesher expects: 20 degrees become about 0.349.
    p.Angle = t.angle * M_PI / 180.0;
    p.AngleInterior = p.Angle;
    p.MinSize = t.minSize;
    p.InParallel = false;
    return p;
}

std::string labelName(const TDF_Label& label) {
    Handle(TDataStd_Name) name;
    // A label without a name attribute gives an empty string, which the callers take as "no name".
    if (!label.FindAttribute(TDataStd_Name::GetID(), name)) {
        return std::string();
    }
    return TCollection_AsciiString(name->Get()).ToCString();
}

// The entry is the path of tags from the root, such as "0:1:1:3". It is unique within a document,
// hence the key of the builder's maps and the link to the owners that readPmi returns.
std::string labelEntry(const TDF_Label& label) {
    TCollection_AsciiString entry;
    TDF_Tool::Entry(label, entry);
    return entry.ToCString();
}

// Chooses the tessellation of one part.
using Tessellate = std::function<kxCtMeshDriver::TesselationParameters(const TopoDS_Shape&)>;

using ColorKey = std::tuple<float, float, float>;

// The surface colour of label (else its generic colour) with the file's numbers: Open CASCADE takes
// the colours of STEP and IGES files as sRGB and holds them linear.
bool labelColor(const Handle(XCAFDoc_ColorTool) & colors, const TDF_Label& label, ColorKey& key) {
    Quantity_Color color;
    // The order matters: the generic colour counts only when there is no surface colour. With
    // neither, the result is false and key stays as the caller left it.
    if (!colors->GetColor(label, XCAFDoc_ColorSurf, color) &&
        !colors->GetColor(label, XCAFDoc_ColorGen, color)) {
        return false;
    }
    Standard_Real red = 0.0, green = 0.0, blue = 0.0;
    // Asking for sRGB undoes the linear storage: a file value of 0.5 is held as about 0.214 and
    // comes out as about 0.5 again.
    color.Values(red, green, blue, Quantity_TOC_sRGB);
    key = ColorKey(float(red), float(green), float(blue));
    return true;
}

// What a scene of an XCAF document keeps.
struct XcafSceneOptions {
    bool keepHidden = false;   // hidden instances kept with display state CULL_ALWAYS, else left out
    bool annotations = false;  // GD&T as annotation metadata of the owners' instance nodes
};

// The product structure of an XCAF document as a scene.
class XcafSceneBuilder {
public:
    XcafSceneBuilder(const Handle(TDocStd_Document) & document, Tessellate tessellate,
                     const XcafSceneOptions& options)
        : mDocument(document),
          mShapes(XCAFDoc_DocumentTool::ShapeTool(document->Main())),
          mColors(XCAFDoc_DocumentTool::ColorTool(document->Main())),
          mLayers(XCAFDoc_DocumentTool::LayerTool(document->Main())),
          mTessellate(std::move(tessellate)),
          mOptions(options) {}

    // Walks the product structure with an explicit stack instead of recursion. addInstance makes
    // and places a node, and the loop later fills it with components or meshes. When the budget
    // declines a node the result is false with its message, and root then holds only part of the
    // scene.
    bool build(const std::string& name, kxPointer<kxNode>& root, std::string& message) {
        root = new kxNode();
        root->SetName(name);
        TDF_LabelSequence free;
        mShapes->GetFreeShapes(free);
        std::vector<Pending> pending;
        for (int i = 1; i <= free.Length(); ++i) {
            addInstance(*root, free.Value(i), 1, pending);
        }
        // Last to first onto the stack: expanded in file order.
        std::reverse(pending.begin(), pending.end());
        // Example: for free shapes A and B, where A holds C and D, the stack starts as B, A with A
        // on top. Expanding A pushes D, then C, so the order is A, C, D, B.
        while (!pending.empty()) {
            // A copy, since pop_back destroys the element on the stack.
            const Pending current = pending.back();
            pending.pop_back();
            // Taken once per instance, not per definition: an assembly used twice has its
            // components expanded twice. Ten nested levels that each use the next one twice
            // already make 1024 nodes at the last level, which is why the count is checked inside
            // the loop.
            if (!mBudget.takeNode(current.depth)) {
                message = mBudget.message();
                return false;
            }
            kxInstanceDefId* definition = definitionOf(current.label);
            meshdrivers::attachInstance(*current.node, definition);
            // Filed under the definition's entry, not the instance's, so that annotations of a
            // part reach every place where it is used.
            mInstances[labelEntry(current.label)].push_back(current.node);
            if (mShapes->IsAssembly(current.label)) {
                definition->kind = kxInstanceDefId::KindAssembly;
                TDF_LabelSequence components;
                // False asks for the direct components only; deeper levels come when each
                // component's own turn on the stack arrives.
                mShapes->GetComponents(current.label, components, false);
                std::vector<Pending> children;
                for (int c = 1; c <= components.Length(); ++c) {
                    addInstance(*current.node, components.Value(c), current.depth + 1, children);
                }
                // Pushed in reverse so that the first component ends on top and is expanded next.
                pending.insert(pending.end(), children.rbegin(), children.rend());
                continue;
            }
            definition->kind = kxInstanceDefId::KindPart;
            for (const kxPointer<kxTriMesh>& prototype : meshesOf(current.label)) {
                // The prototype stays in mMeshes for the next instance of the part; the node gets
                // what shareTriMesh makes from it, under the instance's name.
                current.node->AttachChild(meshdrivers::shareTriMesh(*prototype, current.node->GetName()));
            }
        }
        // Done after the walk, when mInstances knows every node of each owner. The instances of
        // one owner get the same metadata object: its coordinates are the owner's, and each node's
        // placement carries them to the right spot.
        if (mOptions.annotations) {
            for (const auto& owner : meshdrivers::readPmi(mDocument)) {
                auto instances = mInstances.find(owner.first);
                if (instances == mInstances.end()) {
                    continue;  // its owner is not in the scene (left out as hidden)
                }
                for (kxNode* node : instances->second) {
                    node->setMetadata(owner.second.get());
                }
            }
        }
        return true;
    }

private:
    struct Pending {
        TDF_Label label;  // definition to expand
        // A plain pointer is enough because addInstance attaches the node to its parent before
        // queueing it, and the parent chain up to root keeps it alive.
        kxNode* node;     // its instance node
        size_t depth;
    };

    // A label is hidden by its own visibility or by any one of its layers; being on another,
    // visible layer does not bring it back.
    bool isHidden(const TDF_Label& label) const {
        if (!mColors->IsVisible(label)) {
            return true;
        }
        TDF_LabelSequence layers;
        mLayers->GetLayers(label, layers);
        for (int i = 1; i <= layers.Length(); ++i) {
            if (!mLayers->IsVisible(layers.Value(i))) {
                return true;
            }
        }
        return false;
    }

    // A child of parent for instance (a component, or a free shape that may refer to another), placed
    // as the file says; hidden ones are left out unless kept.
    void addInstance(kxNode& parent, const TDF_Label& instance, size_t depth, std::vector<Pending>& out) {
        // Stays the instance itself for a free shape that is no reference; otherwise
        // GetReferredShape replaces it. A reference that leads nowhere adds no node.
        TDF_Label definition = instance;
        if (XCAFDoc_ShapeTool::IsReference(instance) &&
            !XCAFDoc_ShapeTool::GetReferredShape(instance, definition)) {
            return;
        }
        // Hiding an instance affects that one place, hiding the definition affects all its
        // instances. Returning before anything is queued leaves out the whole subtree below it.
        const bool hidden = isHidden(instance) || (definition != instance && isHidden(definition));
        if (hidden && !mOptions.keepHidden) {
            return;
        }
        kxPointer<kxNode> child(new kxNode());
        std::string name = labelName(instance);
        // A reference may carry only a generated name that points at its target, such as
        // "=>[0:1:1:2]". That text and an empty name both give way to the definition's name, which
        // may itself be empty.
        if (name.empty() || name == "=>[" + labelEntry(definition) + "]") {
            name = labelName(definition);  // the document's own name of a reference says nothing
        }
        child->SetName(name);
        // Relative to the parent node. meshesOf clears the location of the shape itself, so the
        // placement takes effect here alone.
        child->Local = placementOf(XCAFDoc_ShapeTool::GetLocation(instance).Transformation());
        if (hidden) {
            // Only the two low bits are replaced by CULL_ALWAYS; the other bits of the display
            // state are kept.
            child->setDisplayState(uint8_t((child->getDisplayState() & ~3u) | kxSpatial::CULL_ALWAYS));
        }
        // Must come before the end of the function: once child goes out of scope, the parent holds
        // the reference that keeps the queued pointer valid.
        parent.AttachChild(child);
        out.push_back({definition, child.get(), depth});
    }

    kxInstanceDefId* definitionOf(const TDF_Label& label) {
        // The reference points into the map, so filling it stores the definition. Later calls for
        // the same label return the same object, which mDefinitions also holds.
        kxPointer<kxInstanceDefId>& definition = mDefinitions[labelEntry(label)];
        if (!definition) {
            definition = new kxInstanceDefId();
            const std::string name = labelName(label);
            if (!name.empty()) {
                definition->metadata["Name"] = name;
            }
        }
        return definition.get();
    }

    // The part's meshes, made once: one per surface colour of its faces (a face's own colour, else
    // that of the smallest coloured sub-shape holding it, else the part's), in the order of the faces.
    const std::vector<kxPointer<kxTriMesh>>& meshesOf(const TDF_Label& label) {
        const std::string entry = labelEntry(label);
        auto found = mMeshes.find(entry);
        // The returned reference stays valid while other parts are added, as std::map does not
        // move its elements. A part that yielded no mesh is cached as an empty list and is not
        // tessellated again.
        if (found != mMeshes.end()) {
            return found->second;
        }
        std::vector<kxPointer<kxTriMesh>>& meshes = mMeshes[entry];
        TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
        // The meshes are made in the part's own frame; a location left here would be applied on
        // top of the one in the instance node.
        shape.Location(TopLoc_Location());
        const IMeshTools_Parameters parameters = meshParameters(mTessellate(shape));
        // The constructor does the meshing and stores the triangles in the faces of shape, where
        // triangulateFace finds them. It therefore has to run before the loop over the faces.
        BRepMesh_IncrementalMesh mesher(shape, parameters);

        std::vector<std::pair<TopoDS_Shape, ColorKey>> coloured;
        TDF_LabelSequence subShapes;
        XCAFDoc_ShapeTool::GetSubShapes(label, subShapes);
        for (int i = 1; i <= subShapes.Length(); ++i) {
            ColorKey key;
            if (labelColor(mColors, subShapes.Value(i), key)) {
                coloured.emplace_back(XCAFDoc_ShapeTool::GetShape(subShapes.Value(i)), key);
            }
        }
        // Compounds first, faces last: the smaller sub-shape's colour wins.
        std::stable_sort(coloured.begin(), coloured.end(), [](const auto& a, const auto& b) {
            return a.first.ShapeType() < b.first.ShapeType();
        });
        // Keyed by the underlying TShape, so a face is found whatever location or orientation it
        // has where it is met.
        std::map<const TopoDS_TShape*, ColorKey> faceColors;
        for (const auto& sub : coloured) {
            for (TopExp_Explorer explorer(sub.first, TopAbs_FACE); explorer.More(); explorer.Next()) {
                faceColors[explorer.Current().TShape().get()] = sub.second;
            }
        }
        struct Group {
            bool hasColor;
            ColorKey color;
            MeshData data;
        };
        // Holds the part's own colour, the fallback for faces that have none in faceColors.
        Group part{false, ColorKey(), MeshData()};
        part.hasColor = labelColor(mColors, label, part.color);
        std::vector<Group> groups;
        for (TopExp_Explorer explorer(shape, TopAbs_FACE); explorer.More(); explorer.Next()) {
            auto faceColor = faceColors.find(explorer.Current().TShape().get());
            const bool hasColor = faceColor != faceColors.end() || part.hasColor;
            const ColorKey color = faceColor != faceColors.end() ? faceColor->second : part.color;
            // Groups keep the order in which their colours first appear. The colour is compared
            // only for coloured groups: a black face, key (0, 0, 0), does not fall in with
            // uncoloured faces, whose key may have the same numbers.
            auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
                return g.hasColor == hasColor && (!hasColor || g.color == color);
            });
            if (group == groups.end()) {
                groups.push_back({hasColor, color, MeshData()});
                // Looked up afresh, because push_back may move the groups and invalidate earlier
                // iterators.
                group = groups.end() - 1;
            }
            triangulateFace(TopoDS::Face(explorer.Current()), group->data);
        }
        for (const Group& group : groups) {
            kxPointer<kxTriMesh> mesh(meshdrivers::makeTriMesh(group.data, true));
            // A group for which makeTriMesh returns no mesh is passed over, so a part can have
            // fewer meshes than colour groups.
            if (!mesh) {
                continue;
            }
            if (group.hasColor) {
                mesh->setMaterialState(mMaterials.get(std::get<0>(group.color), std::get<1>(group.color),
                                                      std::get<2>(group.color)));
            }
            meshes.push_back(mesh);
        }
        return meshes;
    }

    // Kept for readPmi, which build calls at its end.
    Handle(TDocStd_Document) mDocument;
    Handle(XCAFDoc_ShapeTool) mShapes;
    Handle(XCAFDoc_ColorTool) mColors;
    Handle(XCAFDoc_LayerTool) mLayers;
    Tessellate mTessellate;
    XcafSceneOptions mOptions;
    // One budget for the whole scene, so repeated instances count against the same limit.
    meshdrivers::SceneBudget mBudget;
    meshdrivers::MaterialCache mMaterials;
    std::map<std::string, kxPointer<kxInstanceDefId>> mDefinitions;    // by label entry
    std::map<std::string, std::vector<kxPointer<kxTriMesh>>> mMeshes;  // part meshes by label entry
    std::map<std::string, std::vector<kxNode*>> mInstances;            // instance nodes by label entry
};

// Blanked IGES entities that became instances (components, free shapes) are made invisible in the
// document; blanked geometry inside a part stays.
void hideBlankedEntities(IGESCAFControl_Reader& reader, const Handle(TDocStd_Document) & document) {
    // Follows each blanked entity to its transfer result, then to the label of that shape. It
    // needs a finished transfer and must run before the scene is built, since isHidden reads the
    // visibility set here.
    const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    const Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(document->Main());
    const Handle(Interface_InterfaceModel) model = reader.WS()->Model();
    const Handle(Transfer_TransientProcess) process = reader.WS()->TransferReader()->TransientProcess();
    if (model.IsNull() || process.IsNull()) {
        return;
    }
    for (int i = 1; i <= model->NbEntities(); ++i) {
        const Handle(IGESData_IGESEntity) entity = Handle(IGESData_IGESEntity)::DownCast(model->Value(i));
        // In an IGES directory entry, blank status 1 means not displayed.
        if (entity.IsNull() || entity->BlankStatus() != 1) {
            continue;
        }
        const Handle(Transfer_Binder) binder = process->Find(entity);
        const TopoDS_Shape shape = binder.IsNull() ? TopoDS_Shape() : TransferBRep::ShapeResult(binder);
        TDF_Label label;
        // The flags let the search find instances and components but not sub-shapes, which is how
        // blanked geometry inside a part is left alone.
        if (shape.IsNull() || !shapes->Search(shape, label, true, true, false)) {
            continue;
        }
        // A definition that only other labels refer to is not touched: making it invisible would
        // hide all its instances.
        if (XCAFDoc_ShapeTool::IsComponent(label) || XCAFDoc_ShapeTool::IsFree(label)) {
            colors->SetVisibility(label, false);
        }
    }
}

// An empty XCAF document, closed when the holder goes.
struct XcafDocument {
    // Callers declare the holder before their reader and builder, so these are destroyed first and
    // the document is closed last, also on an early return or an exception.
    XcafDocument() {
        application = XCAFApp_Application::GetApplication();
        application->NewDocument("MDTV-XCAF", document);
    }
    ~XcafDocument() {
        if (!document.IsNull()) {
            // Forgetting unlinks the graph nodes of layers and GD&T, whose handles to each other
            // would keep them alive past the close.
            document->Main().Root().ForgetAllAttributes(Standard_True);
            application->Close(document);
        }
    }
    Handle(TDocStd_Application) application;
    Handle(TDocStd_Document) document;
};

XcafSceneOptions sceneOptions(const LoadMeshOptions& options) {
    XcafSceneOptions scene;
    scene.keepHidden = options.loadHiddenObjects;
    scene.annotations = options.loadAnnotations;
    return scene;
}

// Last step of each load: objects takes its reference to the root here, so a load that fails
// earlier adds nothing to it. The factor turns scene units into metres: at 0.001 a length of 250
// is 0.25 m.
bool finishScene(kxPointer<kxNode>& root, double metresPerUnit, std::vector<kxPointer<kxObject>>& objects) {
    root->setMetadata(new kxWorldUnitsMetaData(metresPerUnit));
    objects.emplace_back(root.get());
    return true;
}

}  // namespace

namespace meshdrivers {

bool CadReaderAccess::loadCt(kxCtMeshDriver& driver, std::vector<kxPointer<kxObject>>& objects,
                             const std::string& path, const LoadMeshOptions& options) {
    routeKitMessagesToLog();
    // "a/Part.BREP" gives "BREP", then "brep" in lower case. Without a dot, npos + 1 wraps to 0
    // and the whole path is taken. Whatever is not "brep" or "brp" goes to the IGES branch.
    const std::string extension = path.substr(path.find_last_of('.') + 1);
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const bool brep = lower == "brep" || lower == "brp";
    const RegularFile file(path);
    if (!file.isOpen()) {
        driver.addMessage(std::string("Fail to open ") + (brep ? "BREP" : "IGES") + " file '" + path +
                          "' : " + file.error());
        return false;
    }
    try {
        XcafDocument xcaf;
        if (brep) {
            TopoDS_Shape shape;
            BRep_Builder builder;
            DescriptorInputBuffer buffer(file.descriptor());
            std::istream stream(&buffer);
            BRepTools::Read(shape, stream, builder);
            // The outcome of the read is judged by the shape: still null means nothing usable was
            // read.
            if (shape.IsNull()) {
                driver.addMessage("Fail to read BREP file '" + path + "'");
                return false;
            }
            // False keeps a compound as one part instead of breaking it up into an assembly.
            XCAFDoc_DocumentTool::ShapeTool(xcaf.document->Main())->AddShape(shape, false);
        } else {
            IGESCAFControl_Reader reader;
            reader.SetColorMode(true);
            reader.SetNameMode(true);
            // The IGES reader opens a path itself: the opened file's own.
            if (reader.ReadFile(file.reopeningPath().c_str()) != IFSelect_RetDone) {
                driver.addMessage("Fail to read IGES file '" + path + "'");
                return false;
            }
            if (!reader.Transfer(xcaf.document)) {
                driver.addMessage("Fail to transfer IGES file '" + path + "'");
                return false;
            }
            // After the transfer, which makes the labels, and before the builder looks at them.
            hideBlankedEntities(reader, xcaf.document);
        }
        const kxCtMeshDriver::TesselationParameters minimum = driver.mMinimum;
        const kxCtMeshDriver::TesselationParameters maximum = driver.mMaximum;
        kxCtMeshDriver::TesselationParameters& lastUsed = driver.mLastUsed;
        XcafSceneBuilder builder(
            xcaf.document,
            [&](const TopoDS_Shape& shape) {
                Bnd_Box box;
                BRepBndLib::Add(shape, box);
                // Only the sag adapts to the part; angle, minimum size and interior sag stay those
                // of the maximum, which is also used whole when the box is void.
                kxCtMeshDriver::TesselationParameters chosen = maximum;
                if (!box.IsVoid()) {
                    const double diagonal = std::sqrt(box.SquareExtent());
                    // One thousandth of the box diagonal, held between both limits. With limits of
                    // 0.1 and 1, a diagonal of 500 gives 0.5, one of 50 gives 0.05 and is raised
                    // to 0.1, one of 5000 gives 5 and is cut to 1.
                    chosen.sag = std::min(maximum.sag, std::max(minimum.sag, diagonal / 1000.0));
                }
                // Writes straight into the driver. As each part is tessellated once, the driver
                // ends up with the values of the last distinct part, or keeps its old ones when
                // there is none.
                lastUsed = chosen;
                return chosen;
            },
            sceneOptions(options));
        kxPointer<kxNode> root;
        std::string message;
        if (!builder.build(baseName(path), root, message)) {
            driver.addMessage(message);
            return false;
        }
        return finishScene(root, 0.001, objects);
    } catch (const Standard_Failure& failure) {
        driver.addMessage(std::string("Fail to read '") + path + "' : " + failure.GetMessageString());
        return false;
    }
}

// ---- STEP

bool CadReaderAccess::loadStep(step::StepMeshDriver& driver, std::vector<kxPointer<kxObject>>& objects,
                               const std::string& path, const LoadMeshOptions& options) {
    routeKitMessagesToLog();
    const RegularFile file(path);
    if (!file.isOpen()) {
        driver.addMessage("Fail to open STEP file '" + path + "' : " + file.error());
        return false;
    }
    try {
        XcafDocument xcaf;
        STEPCAFControl_Reader reader;
        reader.SetColorMode(true);  // colours and invisibility
        reader.SetNameMode(true);
        reader.SetLayerMode(true);  // invisible layers
        // Fills the GD&T table that readPmi reads, so it follows the same option as the builder's
        // annotations.
        reader.SetGDTMode(options.loadAnnotations);
        reader.SetPropsMode(false);  // validation properties: not used
        reader.SetMatMode(false);
        reader.SetViewMode(false);
        // Read from the opened file, under its path: external files resolve against its folder.
        DescriptorInputBuffer buffer(file.descriptor());
        std::istream stream(&buffer);
        if (reader.ChangeReader().ReadStream(path.c_str(), stream) != IFSelect_RetDone) {
            driver.addMessage("Fail to read STEP file '" + path + "'");
            return false;
        }
        // The transfer reads the external files the model names: each must lie in its folder.
        const ModelFolder folder(path);
        STEPConstruct_ExternRefs references(reader.ChangeReader().WS());
        // Needs the model that ReadStream has loaded, and has to come before Transfer, which opens
        // the files named here.
        references.LoadExternRefs();
        for (int i = 1; i <= references.NbExternRefs(); ++i) {
            const char* name = references.FileName(i);
            if (name != nullptr && name[0] != '\0' && !folder.holdsReference(name)) {
                // The loop goes on after a refusal, so the driver has the complete list before the
                // load gives up.
                driver.refuseReference(name);
            }
        }
        if (!driver.getRefusedReferences().empty()) {
            return false;
        }
        if (!reader.Transfer(xcaf.document)) {
            driver.addMessage("Fail to transfer STEP file '" + path + "'");
            return false;
        }
        XcafSceneBuilder builder(
            xcaf.document, [](const TopoDS_Shape&) { return kxCtMeshDriver::TesselationParameters(); },
            sceneOptions(options));
        kxPointer<kxNode> root;
        std::string message;
        if (!builder.build(baseName(path), root, message)) {
            driver.addMessage(message);
            return false;
        }
        return finishScene(root, 0.001, objects);
    } catch (const Standard_Failure& failure) {
        driver.addMessage(std::string("Fail to read '") + path + "' : " + failure.GetMessageString());
        return false;
    }
}

// ---- VRML

bool CadReaderAccess::loadVrml(kxVrmlMeshDriver& driver, std::vector<kxPointer<kxObject>>& objects,
                               const std::string& path, const LoadMeshOptions& /*options*/) {
    routeKitMessagesToLog();
    const vrml::SceneFiles files(path);
    // Refused references and the error are both handed to the driver before the return, so a
    // caller sees them together.
    for (const std::string& url : files.refused()) {
        driver.refuseReference(url);
    }
    if (!files.error().empty()) {
        driver.addMessage(files.error());
    }
    if (!files.error().empty() || !driver.getRefusedReferences().empty()) {
        return false;
    }
    try {
        VrmlData_Scene scene;
        // The inlines the files checked, copied; the model's folder after them for any other.
        if (!files.inlineFolder().empty()) {
            scene.SetVrmlDir(TCollection_ExtendedString(files.inlineFolder().c_str(), Standard_True));
        }
        const size_t slash = path.find_last_of('/');
        // "models/car.wrl" gives "models", a bare "car.wrl" gives ".". The temporary string from
        // substr lives until the end of this statement, long enough for the conversion, which
        // reads the path as UTF-8.
        scene.SetVrmlDir(TCollection_ExtendedString(
            slash == std::string::npos ? "." : path.substr(0, slash).c_str(), Standard_True));
        TextInputBuffer buffer(files.text());
        std::istream stream(&buffer);
        scene << stream;
        if (scene.Status() != VrmlData_StatusOK) {
            driver.addMessage("Fail to read VRML file '" + path + "', status " +
                              std::to_string(int(scene.Status())));
            return false;
        }
        VrmlData_DataMapOfShapeAppearance appearances;
        const TopoDS_Shape shape = scene.GetShape(appearances);
        // One mesh per appearance (faces without one together).
        std::map<const VrmlData_Appearance*, MeshData> groups;
        for (TopExp_Explorer explorer(shape, TopAbs_FACE); explorer.More(); explorer.Next()) {
            // Null stays the key of faces without an appearance, which gathers them in one mesh
            // that gets no material.
            const VrmlData_Appearance* appearance = nullptr;
            Handle(VrmlData_Appearance) found;
            if (appearances.Find(explorer.Current().TShape(), found)) {
                appearance = found.get();
            }
            // No mesher runs for VRML: the faces contribute the triangulation they already carry,
            // and one without it adds nothing.
            triangulateFace(TopoDS::Face(explorer.Current()), groups[appearance]);
        }
        kxPointer<kxNode> root(new kxNode());
        root->SetName(baseName(path));
        MaterialCache materials;
        for (auto& group : groups) {
            kxPointer<kxTriMesh> mesh(makeTriMesh(group.second, true));
            if (!mesh) {
                continue;
            }
            mesh->SetName(root->GetName());
            if (group.first != nullptr && !group.first->Material().IsNull()) {
                // The stored components are passed on as they are, without the conversion to sRGB
                // that labelColor makes.
                const Quantity_Color& color = group.first->Material()->DiffuseColor();
                mesh->setMaterialState(
                    materials.get(float(color.Red()), float(color.Green()), float(color.Blue())));
            }
            root->AttachChild(mesh);
        }
        // VRML lengths are in metres, hence the factor 1.
        return finishScene(root, 1.0, objects);
    } catch (const Standard_Failure& failure) {
        driver.addMessage(std::string("Fail to read '") + path + "' : " + failure.GetMessageString());
        return false;
    }
}

}  // namespace meshdrivers

}  // namespace kx

// C linkage keeps the symbol name unmangled, so it can be looked up by this name in the loaded
// module.
extern "C" const kx::meshdrivers::CadReaders* kxMeshDriversCadReaders() {
    using kx::meshdrivers::CadReaderAccess;
    // The entries follow the order of the fields of CadReaders. The table is static, so the
    // returned pointer stays valid as long as the module is loaded.
    static const kx::meshdrivers::CadReaders readers{&CadReaderAccess::loadCt, &CadReaderAccess::loadStep,
                                                     &CadReaderAccess::loadVrml,
                                                     &kx::meshdrivers::writeCadScene};
    return &readers;
}
