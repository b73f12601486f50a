// Hidden-line drawing of a generated scene on an A4 page, and in the same run the polygonal
// hidden-line removal of Open CASCADE (HLRBRep_PolyAlgo) on the same triangles as the peer.
//
// The scene: a 4 x 4 grid of UV spheres (radius 1, 1.7 apart, so neighbours cut each other) and
// two bars through rows of them, about 200,000 triangles, seen obliquely in parallel projection.
// The library bakes it, finds creases, silhouettes and intersection lines with their hidden parts
// and writes the SVG drawing; the peer gets every triangle as a planar face of one shell per mesh,
// its edges G1 where the two faces turn by less than the library's crease angle (5 degrees), and
// computes its visible sharp edges, smooth edges and outlines. Building the peer's shape is not
// timed.
//
//     benchHiddenLine [rings] [segments] [svg path]   (default 61 104 /tmp/benchHiddenLine.svg)

#include <BRep_Builder.hxx>
#include <ElSLib.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <HLRAlgo_Projector.hxx>
#include <HLRBRep_PolyAlgo.hxx>
#include <HLRBRep_PolyHLRToShape.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gp_Ax2.hxx>
#include <gp_Pln.hxx>
#include <string>
#include <unordered_map>
#include <vector>

#include "GeometricFeaturesGenerator.h"
#include "SVGExporter.h"
#include "kxBenchTargets.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCreaseAngle = 5.0;  // degrees, the library's crease angle

struct Mesh {
    std::vector<Wm4::Vector3<float>> positions;
    std::vector<Wm4::Vector3<float>> normals;
    std::vector<uint32_t> triangles;
};

// UV sphere with one vertex per pole: 2 · segments · (rings - 1) triangles, smooth normals.
Mesh sphere(const Wm4::Vector3<float>& centre, int rings, int segments) {
    Mesh mesh;
    auto add = [&](double theta, double phi) {
        const Wm4::Vector3<float> n(float(std::sin(theta) * std::cos(phi)),
                                    float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)));
        mesh.positions.push_back(centre + n);
        mesh.normals.push_back(n);
    };
    add(0.0, 0.0);
    for (int i = 1; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            add(kPi * i / rings, 2.0 * kPi * j / segments);
        }
    }
    add(kPi, 0.0);
    const uint32_t south = uint32_t(mesh.positions.size() - 1);
    auto ring = [segments](int i, int j) { return uint32_t(1 + (i - 1) * segments + (j % segments)); };
    for (int j = 0; j < segments; ++j) {
        mesh.triangles.insert(mesh.triangles.end(), {0u, ring(1, j), ring(1, j + 1)});
        mesh.triangles.insert(mesh.triangles.end(), {south, ring(rings - 1, j + 1), ring(rings - 1, j)});
        for (int i = 1; i + 1 < rings; ++i) {
            mesh.triangles.insert(mesh.triangles.end(), {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            mesh.triangles.insert(mesh.triangles.end(), {ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
    }
    return mesh;
}

// Box with split vertices per face and face normals, counter-clockwise from outside.
Mesh box(const Wm4::Vector3<float>& low, const Wm4::Vector3<float>& high) {
    static const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                    {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    static const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    Mesh mesh;
    for (int f = 0; f < 6; ++f) {
        const uint32_t base = uint32_t(mesh.positions.size());
        for (int k = 0; k < 4; ++k) {
            const int c = faces[f][k];  // corners 0-3 at low z, 4-7 at high z, counter-clockwise in x, y
            const bool highX = c == 1 || c == 2 || c == 5 || c == 6,
                       highY = c == 2 || c == 3 || c == 6 || c == 7;
            mesh.positions.emplace_back(highX ? high[0] : low[0], highY ? high[1] : low[1],
                                        c >= 4 ? high[2] : low[2]);
            mesh.normals.emplace_back(normals[f][0], normals[f][1], normals[f][2]);
        }
        for (uint32_t t : {0u, 1u, 2u, 0u, 2u, 3u}) {
            mesh.triangles.push_back(base + t);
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

// The peer's form of one mesh: one planar face per triangle, carrying that triangle as its
// triangulation, faces sharing the edges of shared vertex pairs; an edge is G1 when its two faces
// turn by less than the crease angle.
TopoDS_Shell toShell(const Mesh& mesh) {
    BRep_Builder builder;
    std::vector<gp_Pnt> points;
    std::vector<TopoDS_Vertex> vertices(mesh.positions.size());
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        points.emplace_back(mesh.positions[i][0], mesh.positions[i][1], mesh.positions[i][2]);
        builder.MakeVertex(vertices[i], points.back(), 1e-7);
    }
    struct EdgeRecord {
        TopoDS_Edge edge;
        int faces = 0;
        TopoDS_Face face[2];
        gp_Dir normal[2];
    };
    std::unordered_map<uint64_t, EdgeRecord> edges;
    TopoDS_Shell shell;
    builder.MakeShell(shell);
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        const uint32_t index[3] = {mesh.triangles[t], mesh.triangles[t + 1], mesh.triangles[t + 2]};
        const gp_Vec cross =
            gp_Vec(points[index[0]], points[index[1]]).Crossed(gp_Vec(points[index[0]], points[index[2]]));
        if (cross.Magnitude() < 1e-12) {
            continue;
        }
        const gp_Dir normal(cross);
        const Handle(Geom_Plane) plane = new Geom_Plane(gp_Pln(points[index[0]], normal));
        TopoDS_Face face;
        builder.MakeFace(face, plane, 1e-7);
        const Handle(Poly_Triangulation) triangulation = new Poly_Triangulation(3, 1, Standard_True);
        for (int k = 0; k < 3; ++k) {
            double u, v;
            ElSLib::Parameters(plane->Pln(), points[index[k]], u, v);
            triangulation->SetNode(k + 1, points[index[k]]);
            triangulation->SetUVNode(k + 1, gp_Pnt2d(u, v));
        }
        triangulation->SetTriangle(1, Poly_Triangle(1, 2, 3));
        builder.UpdateFace(face, triangulation);
        TopoDS_Wire wire;
        builder.MakeWire(wire);
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = index[k], b = index[(k + 1) % 3];
            const uint32_t low = std::min(a, b), high = std::max(a, b);
            EdgeRecord& record = edges[uint64_t(low) << 32 | high];
            if (record.edge.IsNull()) {
                const Handle(Geom_Line) line =
                    new Geom_Line(points[low], gp_Dir(gp_Vec(points[low], points[high])));
                builder.MakeEdge(record.edge, line, 1e-7);
                builder.Add(record.edge, vertices[low].Oriented(TopAbs_FORWARD));
                builder.Add(record.edge, vertices[high].Oriented(TopAbs_REVERSED));
                builder.Range(record.edge, 0.0, points[low].Distance(points[high]));
            }
            TColStd_Array1OfInteger nodes(1, 2);
            nodes(1) = (a < b ? k : (k + 1) % 3) + 1;
            nodes(2) = (a < b ? (k + 1) % 3 : k) + 1;
            TColStd_Array1OfReal parameters(1, 2);
            parameters(1) = 0.0;
            parameters(2) = points[low].Distance(points[high]);
            builder.UpdateEdge(record.edge, new Poly_PolygonOnTriangulation(nodes, parameters), triangulation,
                               TopLoc_Location());
            if (record.faces < 2) {
                record.face[record.faces] = face;
                record.normal[record.faces] = normal;
            }
            ++record.faces;
            builder.Add(wire, a < b ? record.edge : TopoDS::Edge(record.edge.Reversed()));
        }
        builder.Add(face, wire);
        builder.Add(shell, face);
    }
    const double cosine = std::cos(kCreaseAngle * kPi / 180.0);
    for (auto& entry : edges) {
        EdgeRecord& record = entry.second;
        if (record.faces == 2 && record.normal[0].Dot(record.normal[1]) > cosine) {
            builder.Continuity(record.edge, record.face[0], record.face[1], GeomAbs_G1);
        }
    }
    return shell;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t segmentCount(const ctr::LineSegmentSet* set) {
    return set != nullptr && set->getIBuffer() != nullptr ? size_t(set->getIBuffer()->GetIndexQuantity()) / 2
                                                          : 0;
}

size_t edgeCount(const TopoDS_Shape& shape) {
    size_t count = 0;
    for (TopExp_Explorer explorer(shape, TopAbs_EDGE); explorer.More(); explorer.Next()) {
        ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int rings = argc > 1 ? std::atoi(argv[1]) : 61;
    const int segments = argc > 2 ? std::atoi(argv[2]) : 104;
    const std::string svgPath = argc > 3 ? argv[3] : "/tmp/benchHiddenLine.svg";
    if (rings < 3 || segments < 3) {
        std::fprintf(stderr, "Fail to run: rings >= 3 and segments >= 3 expected\n");
        return 1;
    }
    std::vector<Mesh> scene;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            scene.push_back(
                sphere(Wm4::Vector3<float>(1.7f * float(i), 1.7f * float(j), 0.0f), rings, segments));
        }
    }
    scene.push_back(box(Wm4::Vector3<float>(-1.2f, 1.5f, -0.2f), Wm4::Vector3<float>(6.3f, 1.9f, 0.2f)));
    scene.push_back(box(Wm4::Vector3<float>(3.2f, -1.2f, -0.25f), Wm4::Vector3<float>(3.6f, 6.3f, 0.15f)));
    size_t triangles = 0;
    for (const Mesh& mesh : scene) {
        triangles += mesh.triangles.size() / 3;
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
    std::printf("scene: %zu meshes, %zu triangles\n", scene.size(), triangles);

    auto start = std::chrono::steady_clock::now();
    ctr::GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(space);
    if (!generator.setSingleExportCluster(cluster, nullptr)) {
        std::fprintf(stderr, "Fail to bake the scene\n");
        return 1;
    }
    const double bakeTime = seconds(start);
    ctr::GeometricFeatures features;
    generator.computeGeometricFeatures(features, 0, true);
    const double featuresTime = seconds(start) - bakeTime;
    auto svgStart = std::chrono::steady_clock::now();
    ctr::SVGExporter exporter;
    exporter.setExportParameters(ctr::ExportParameters(space));
    if (!exporter.openFile(svgPath) || !exporter.streamGeometricFeatures(features) || !exporter.closeFile()) {
        std::fprintf(stderr, "Fail to write %s\n", svgPath.c_str());
        return 1;
    }
    const double svgTime = seconds(svgStart);
    const double libraryTime = seconds(start);
    if (!features.silhouetteEdges || !features.intersectionEdges) {
        std::fprintf(stderr, "Fail: the drawing lacks silhouettes or intersection lines\n");
        return 1;
    }
    std::printf("library: %zu crease, %zu silhouette segments, %zu visible intersection pieces\n",
                segmentCount(features.creaseEdges), segmentCount(features.silhouetteEdges),
                segmentCount(features.intersectionEdges));
    std::printf("  bake %.3f s, features %.3f s, svg %.3f s: total %.3f s, %.2f M triangles/s -> %s\n",
                bakeTime, featuresTime, svgTime, libraryTime, double(triangles) / libraryTime * 1e-6,
                svgPath.c_str());

    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const Mesh& mesh : scene) {
        builder.Add(compound, toShell(mesh));
    }
    // The same view: the projector's z points towards the viewer, who looks along the view's +z.
    const gp_Dir viewZ(turn[0][2], turn[1][2], turn[2][2]), viewX(turn[0][0], turn[1][0], turn[2][0]);
    double peerTime = 0.0;
    size_t visibleSharp = 0, visibleSmooth = 0, visibleOutlines = 0;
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
        peerTime = seconds(start);
        visibleSharp = edgeCount(sharp);
        visibleSmooth = edgeCount(smooth);
        visibleOutlines = edgeCount(outlines);
    } catch (const Standard_Failure& failure) {
        std::fprintf(stderr, "Fail: Open CASCADE: %s\n", failure.GetMessageString());
        return 1;
    }
    std::printf(
        "Open CASCADE HLRBRep_PolyAlgo: %zu visible sharp, %zu smooth, %zu outline edges in %.3f s, %.2f M "
        "triangles/s\n",
        visibleSharp, visibleSmooth, visibleOutlines, peerTime, double(triangles) / peerTime * 1e-6);
    std::printf("Open CASCADE / library: %.1f\n", peerTime / libraryTime);
    kxbench::Targets targets;
    targets.atMost("library / HLRBRep_PolyAlgo", libraryTime / peerTime, 1.0);
    return targets.exitCode();
}
