// Hidden-line drawing of a generated scene on an A4 page, and in the same run the polygonal
// hidden-line removal of Open CASCADE (HLRBRep_PolyAlgo) on the same triangulations as the peer.
//
// The scene: 18 B-Rep solids, a 4 x 4 grid of spheres (radius 1, 1.7 apart, so neighbours cut each
// other) and two bars through rows of them, meshed once by BRepMesh (about 200,000 triangles with the
// default deflection), seen obliquely in parallel projection. The library gets every solid's
// triangulation as one mesh (the vertices of each face its own, the normals of the surfaces) and bakes
// it, finds creases, silhouettes and intersection lines with their hidden parts and writes the SVG
// drawing; the peer gets the solids carrying the same triangulations and computes its visible sharp
// edges, smooth edges and outlines. Meshing is not timed. The peer computes no intersection lines:
// the library's count of visible intersection pieces and their time are printed apart, and the
// target compares the library's drawing without them (bake, crease edges, silhouettes, their hidden
// parts and the SVG file, "<svg path>.visible.svg") with the peer. Medians of three rounds.
//
//     benchHiddenLine [deflection] [svg path]   (default 0.0008, a temporary folder removed at the end)
//
// Exits non-zero when a run fails or when the library's visible edges take longer than the peer.

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Geom_Surface.hxx>
#include <HLRAlgo_Projector.hxx>
#include <HLRBRep_PolyAlgo.hxx>
#include <HLRBRep_PolyHLRToShape.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gp_Ax2.hxx>
#include <string>
#include <utility>
#include <vector>

#include "GeometricFeaturesGenerator.h"
#include "SVGExporter.h"
#include "TrianglesIntersection.h"
#include "base/kxCancelInterface.h"
#include "kxBenchTargets.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

struct Mesh {
    std::vector<Wm4::Vector3<float>> positions;
    std::vector<Wm4::Vector3<float>> normals;
    std::vector<uint32_t> triangles;
};

// The triangulations of a meshed solid's faces as one mesh: each face's nodes are vertices of their
// own, placed by the face's location, with the surface normals at them; reversed faces turn their
// triangles and normals over.
Mesh fromSolid(const TopoDS_Shape& solid) {
    Mesh mesh;
    for (TopExp_Explorer explorer(solid, TopAbs_FACE); explorer.More(); explorer.Next()) {
        const TopoDS_Face& face = TopoDS::Face(explorer.Current());
        TopLoc_Location location;
        const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull()) {
            continue;
        }
        const gp_Trsf placement = location.Transformation();
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        const uint32_t base = uint32_t(mesh.positions.size());
        // The surface's normal at each node's parameters; where it has none (a pole), the sum of the
        // node's triangle normals.
        TopLoc_Location surfaceLocation;
        const Handle(Geom_Surface) surface = BRep_Tool::Surface(face, surfaceLocation);
        std::vector<gp_Vec> fallback(size_t(triangulation->NbNodes()) + 1, gp_Vec(0, 0, 0));
        for (int t = 1; t <= triangulation->NbTriangles(); ++t) {
            int a, b, c;
            triangulation->Triangle(t).Get(a, b, c);
            const gp_Vec cross = gp_Vec(triangulation->Node(a), triangulation->Node(b))
                                     .Crossed(gp_Vec(triangulation->Node(a), triangulation->Node(c)));
            fallback[size_t(a)] += cross;
            fallback[size_t(b)] += cross;
            fallback[size_t(c)] += cross;
        }
        for (int i = 1; i <= triangulation->NbNodes(); ++i) {
            const gp_Pnt p = triangulation->Node(i).Transformed(placement);
            // Both in the face's own frame (the surface and the triangulation share its location).
            gp_Vec n = fallback[size_t(i)];
            if (!surface.IsNull() && triangulation->HasUVNodes()) {
                const gp_Pnt2d uv = triangulation->UVNode(i);
                GeomLProp_SLProps properties(surface, uv.X(), uv.Y(), 1, 1e-9);
                if (properties.IsNormalDefined()) n = gp_Vec(properties.Normal());
            }
            if (reversed) n.Reverse();
            n.Transform(placement);
            n = n.Magnitude() > 0 ? n.Normalized() : gp_Vec(0, 0, 1);
            mesh.positions.emplace_back(float(p.X()), float(p.Y()), float(p.Z()));
            mesh.normals.emplace_back(float(n.X()), float(n.Y()), float(n.Z()));
        }
        for (int t = 1; t <= triangulation->NbTriangles(); ++t) {
            int a, b, c;
            triangulation->Triangle(t).Get(a, b, c);
            if (reversed) std::swap(b, c);
            mesh.triangles.insert(mesh.triangles.end(),
                                  {base + uint32_t(a - 1), base + uint32_t(b - 1), base + uint32_t(c - 1)});
        }
    }
    return mesh;
}

kx::kxTriMesh* toTriMesh(const Mesh& mesh) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    attributes.SetNormalChannels(3);
    kx::kxVertexBuffer* vb = new kx::kxVertexBuffer(attributes, int(mesh.positions.size()));
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        vb->Position3(int(i)) = mesh.positions[i];
        vb->Normal3(int(i)) = mesh.normals[i];
    }
    kx::kxIndexBuffer* ib = new kx::kxIndexBuffer(int(mesh.triangles.size()), kx::kxIndexBuffer::IBT_32BIT);
    for (size_t i = 0; i < mesh.triangles.size(); ++i) {
        ib->GetData()[i] = mesh.triangles[i];
    }
    return new kx::kxTriMesh(vb, ib);
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t segmentCount(const ctr::LineSegmentSet* set) {
    return set != nullptr && set->getIBuffer() != nullptr ? size_t(set->getIBuffer()->GetIndexQuantity()) / 2
                                                          : 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

size_t edgeCount(const TopoDS_Shape& shape) {
    size_t count = 0;
    for (TopExp_Explorer explorer(shape, TopAbs_EDGE); explorer.More(); explorer.Next()) {
        ++count;
    }
    return count;
}

// Fuses the sets into one in world coordinates and deletes them.
ctr::LineSegmentSet* fuseAndDelete(std::vector<ctr::LineSegmentSet*>& sets) {
    ctr::LineSegmentSet* fused = ctr::LineSegmentSet::FuseLineSegmentSets(sets);
    for (ctr::LineSegmentSet* set : sets) delete set;
    sets.clear();
    return fused;
}

// The drawing without intersection lines, through the generator's public steps in its order: the
// bake, crease edges (its 5-degree angle), silhouettes, crease edges that are silhouettes left to
// them, the hidden parts of both, the SVG file. False when a step fails.
bool drawVisibleEdges(const std::vector<const kx::kxTriMesh*>& cluster,
                      const ctr::DiscreteProjectionSpace& space, const std::string& svgPath,
                      ctr::GeometricFeatures& features) {
    ctr::GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(space);
    if (!generator.setSingleExportCluster(cluster, nullptr)) return false;
    bool neverSet = false;
    const kx::kxCancelInterfaceProxyReadOnly neverCancel(&neverSet);
    std::vector<ctr::LineSegmentSet*> sets;
    for (const kx::kxTriMesh* mesh : cluster) {
        sets.push_back(ctr::LineSegmentSet::GetCreaseEdgesFromTriMesh(mesh, neverCancel, 5.0f, false));
    }
    features.creaseEdges = fuseAndDelete(sets);
    if (!generator.getBakedTriangles(0)->computeSilhouetteEdges(sets)) return false;
    features.silhouetteEdges = fuseAndDelete(sets);
    if (features.creaseEdges && features.silhouetteEdges) {
        ctr::LineSegmentSet::RemoveCommonSegments(features.creaseEdges.get(), features.silhouetteEdges.get());
        if (features.creaseEdges->getIBuffer() == nullptr) features.creaseEdges.reset();
    }
    if (features.creaseEdges) generator.computeOcclusion(*features.creaseEdges, 0);
    if (features.silhouetteEdges) generator.computeOcclusion(*features.silhouetteEdges, 0);
    ctr::SVGExporter exporter;
    exporter.setExportParameters(ctr::ExportParameters(space));
    return exporter.openFile(svgPath) && exporter.streamGeometricFeatures(features) && exporter.closeFile();
}

}  // namespace

int main(int argc, char** argv) {
    const double deflection = argc > 1 ? std::atof(argv[1]) : 0.0008;
    const kxtest::TempFolder scratch("benchHiddenLine");
    const std::string svgPath = argc > 2 ? argv[2] : scratch.path("benchHiddenLine.svg");
    const std::string visibleSvgPath = svgPath + ".visible.svg";
    if (!(deflection > 0.0)) {
        std::fprintf(stderr, "Fail to run: a positive deflection expected\n");
        return 1;
    }
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    std::vector<TopoDS_Shape> solids;
    std::vector<Mesh> scene;
    size_t triangles = 0;
    try {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                solids.push_back(BRepPrimAPI_MakeSphere(gp_Pnt(1.7 * i, 1.7 * j, 0.0), 1.0).Shape());
            }
        }
        solids.push_back(BRepPrimAPI_MakeBox(gp_Pnt(-1.2, 1.5, -0.2), gp_Pnt(6.3, 1.9, 0.2)).Shape());
        solids.push_back(BRepPrimAPI_MakeBox(gp_Pnt(3.2, -1.2, -0.25), gp_Pnt(3.6, 6.3, 0.15)).Shape());
        for (const TopoDS_Shape& solid : solids) {
            builder.Add(compound, solid);
        }
        // Meshed once: the library and the peer use these triangulations.
        BRepMesh_IncrementalMesh(compound, deflection, false, 0.5, false);
        for (const TopoDS_Shape& solid : solids) {
            scene.push_back(fromSolid(solid));
            triangles += scene.back().triangles.size() / 3;
        }
    } catch (const Standard_Failure& failure) {
        std::fprintf(stderr, "Fail: Open CASCADE: %s\n", failure.GetMessageString());
        return 1;
    }

    // Parallel view of the scene's middle, turned by yaw and pitch, depth -10..10.
    const float cx = 2.55f, cy = 2.55f;
    const double yaw = 0.5, pitch = 0.9;
    const Wm4::Matrix4<float> toCentre(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -cx, -cy, 0, 1);
    const float ya = float(std::cos(yaw)), yb = float(std::sin(yaw)), pa = float(std::cos(pitch)),
                pb = float(std::sin(pitch));
    const Wm4::Matrix4<float> turn(Wm4::Matrix4<float>(ya, 0, -yb, 0, 0, 1, 0, 0, yb, 0, ya, 0, 0, 0, 0, 1) *
                                   Wm4::Matrix4<float>(1, 0, 0, 0, 0, pa, pb, 0, 0, -pb, pa, 0, 0, 0, 0, 1));
    const float half = 5.0f;
    const Wm4::Matrix4<float> ortho(1 / half, 0, 0, 0, 0, 1 / half, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 1);
    const Wm4::Matrix4<float> view(toCentre * turn * ortho);
    ctr::DiscreteProjectionSpace space;
    space.setViewProjection(view, view.Inverse());
    space.updateRatios();

    std::vector<kx::kxPointer<kx::kxTriMesh>> meshes;
    std::vector<const kx::kxTriMesh*> cluster;
    for (const Mesh& mesh : scene) {
        meshes.emplace_back(toTriMesh(mesh));
        cluster.push_back(meshes.back().get());
    }
    std::printf("scene: %zu solids meshed with deflection %g, %zu triangles\n", scene.size(), deflection,
                triangles);

    // Three rounds, the library and the peer back to back in each; medians. The intersection lines
    // are also timed alone on the same baked triangles, and the drawing without them from the bake on.
    const gp_Dir viewZ(turn[0][2], turn[1][2], turn[2][2]), viewX(turn[0][0], turn[1][0], turn[2][0]);
    constexpr int kRounds = 3;
    std::vector<double> bakeTimes, featureTimes, svgTimes, intersectionTimes, libraryTimes, visibleTimes,
        peerTimes;
    ctr::GeometricFeatures features;
    size_t visibleSharp = 0, visibleSmooth = 0, visibleOutlines = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        ctr::GeometricFeaturesGenerator generator;
        generator.setProjectionSpace(space);
        if (!generator.setSingleExportCluster(cluster, nullptr)) {
            std::fprintf(stderr, "Fail to bake the scene\n");
            return 1;
        }
        const double bakeTime = seconds(start);
        features = ctr::GeometricFeatures();
        generator.computeGeometricFeatures(features, 0, true);
        const double featuresTime = seconds(start) - bakeTime;
        auto svgStart = std::chrono::steady_clock::now();
        ctr::SVGExporter exporter;
        exporter.setExportParameters(ctr::ExportParameters(space));
        if (!exporter.openFile(svgPath) || !exporter.streamGeometricFeatures(features) ||
            !exporter.closeFile()) {
            std::fprintf(stderr, "Fail to write %s\n", svgPath.c_str());
            return 1;
        }
        const double svgTime = seconds(svgStart);
        const double libraryTime = seconds(start);
        if (!features.silhouetteEdges || !features.intersectionEdges) {
            std::fprintf(stderr, "Fail: the drawing lacks silhouettes or intersection lines\n");
            return 1;
        }
        auto intersectionStart = std::chrono::steady_clock::now();
        const kx::kxPointer<ctr::LineSegmentSet> intersections(
            ctr::TrianglesIntersection(*generator.getBakedTriangles(0)).computeIntersectionEdges());
        const double intersectionTime = seconds(intersectionStart);
        if (segmentCount(intersections.get()) != segmentCount(features.intersectionEdges.get())) {
            std::fprintf(stderr, "Fail: the intersection lines differ between two runs\n");
            return 1;
        }
        auto visibleStart = std::chrono::steady_clock::now();
        ctr::GeometricFeatures visible;
        if (!drawVisibleEdges(cluster, space, visibleSvgPath, visible)) {
            std::fprintf(stderr, "Fail to draw the visible edges into %s\n", visibleSvgPath.c_str());
            return 1;
        }
        const double visibleTime = seconds(visibleStart);
        if (segmentCount(visible.creaseEdges.get()) != segmentCount(features.creaseEdges.get()) ||
            segmentCount(visible.silhouetteEdges.get()) != segmentCount(features.silhouetteEdges.get())) {
            std::fprintf(stderr, "Fail: the visible edges differ from the whole drawing's\n");
            return 1;
        }
        bakeTimes.push_back(bakeTime);
        featureTimes.push_back(featuresTime);
        svgTimes.push_back(svgTime);
        libraryTimes.push_back(libraryTime);
        intersectionTimes.push_back(intersectionTime);
        visibleTimes.push_back(visibleTime);

        try {
            start = std::chrono::steady_clock::now();
            Handle(HLRBRep_PolyAlgo) algorithm = new HLRBRep_PolyAlgo();
            algorithm->Load(compound);
            algorithm->Projector(HLRAlgo_Projector(gp_Ax2(gp_Pnt(cx, cy, 0), viewZ.Reversed(), viewX)));
            algorithm->Update();
            HLRBRep_PolyHLRToShape toShape;
            toShape.Update(algorithm);
            const TopoDS_Shape sharp = toShape.VCompound(), smooth = toShape.Rg1LineVCompound(),
                               outlines = toShape.OutLineVCompound();
            peerTimes.push_back(seconds(start));
            visibleSharp = edgeCount(sharp);
            visibleSmooth = edgeCount(smooth);
            visibleOutlines = edgeCount(outlines);
        } catch (const Standard_Failure& failure) {
            std::fprintf(stderr, "Fail: Open CASCADE: %s\n", failure.GetMessageString());
            return 1;
        }
    }
    const double bakeTime = median(bakeTimes), featuresTime = median(featureTimes),
                 svgTime = median(svgTimes), libraryTime = median(libraryTimes),
                 intersectionTime = median(intersectionTimes), visibleTime = median(visibleTimes),
                 peerTime = median(peerTimes);
    std::printf("library: %zu crease, %zu silhouette segments, %zu visible intersection pieces\n",
                segmentCount(features.creaseEdges), segmentCount(features.silhouetteEdges),
                segmentCount(features.intersectionEdges));
    std::printf(
        "  bake %.3f s, features %.3f s (intersection lines alone %.3f s), svg %.3f s: total %.3f s, "
        "%.2f M triangles/s -> %s\n",
        bakeTime, featuresTime, intersectionTime, svgTime, libraryTime,
        double(triangles) / libraryTime * 1e-6, svgPath.c_str());
    std::printf("  the drawing without the intersection lines: %.3f s, %.2f M triangles/s\n", visibleTime,
                double(triangles) / visibleTime * 1e-6);
    std::printf(
        "Open CASCADE HLRBRep_PolyAlgo: %zu visible sharp, %zu smooth, %zu outline edges in %.3f s, %.2f M "
        "triangles/s\n",
        visibleSharp, visibleSmooth, visibleOutlines, peerTime, double(triangles) / peerTime * 1e-6);
    std::printf("medians of %d rounds, the library and the peer back to back in each\n", kRounds);
    kxbench::Targets targets;
    targets.report("library: visible intersection pieces (the peer has none)",
                   double(segmentCount(features.intersectionEdges)));
    targets.report("library with intersection lines / HLRBRep_PolyAlgo", libraryTime / peerTime);
    targets.report("library: intersection lines alone, s", intersectionTime);
    targets.atMost("library visible edges / HLRBRep_PolyAlgo", visibleTime / peerTime, 1.0);
    return targets.exitCode();
}
