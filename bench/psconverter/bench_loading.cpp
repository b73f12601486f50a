// Structure-file loading against its libraries, three rounds of library then loader on each file:
//   glTF, 2,000,000 triangles   loadStructureFile  vs  aiImportFile (the driver's post-processing)
//   STL,  2,000,000 triangles   loadStructureFile  vs  aiImportFile
//   STEP, 1,000 parts           loadStructureFile  vs  STEPCAFControl_Reader + BRepMesh per part
// Prints each round, the medians and the ratio of the medians loader / library against the target
// (at most 1.3); exits non-zero when a run fails or a ratio is above the target.
//
// Usage: benchPsconverterLoading [work folder] (default: a new folder under /tmp, removed at the end)

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <unistd.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <IMeshTools_Parameters.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "generator/psconverter/sourcemodel/StructureFileLoading.h"
#include "kxBenchTargets.h"
#include "kxCadFixtures.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Compared with the medians in report: a library median of 2.0 s lets the loader take up to 2.6 s.
constexpr double kTargetRatio = 1.3;  // loadStructureFile / library, at most

// The steady clock never runs backwards, so a change of the system time during a run cannot
// distort or negate a result.
double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A wavy grid of n x n quads (2 n^2 triangles).
void grid(int n, std::vector<float>& positions, std::vector<uint32_t>& indices) {
    // Both vectors are refilled from empty. They end with (n + 1)^2 vertices of three floats and 6
    // n^2 indices: for n = 1000 that is 1,002,001 vertices and 6,000,000 indices.
    positions.clear();
    indices.clear();
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            positions.push_back(float(i));
            positions.push_back(float(j));
            // The product of a sine and a cosine stays within -1 and 1. writeGltf relies on this,
            // since it writes those two numbers as the z bounds without scanning the heights.
            positions.push_back(std::sin(i * 0.05f) * std::cos(j * 0.05f));
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // A row holds n + 1 vertices, one more than its quads, so the vertex above a is n + 1
            // further on. With n = 1000 the first quad has a = 0, b = 1, c = 1001, d = 1002 and
            // gives the triangles (0, 1, 1002) and (0, 1002, 1001), both counterclockwise seen
            // from +z.
            const uint32_t a = uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    }
}

bool writeGltf(const std::string& folder, const std::vector<float>& positions,
               const std::vector<uint32_t>& indices) {
    // Positions come first and indices directly after them, without padding. The second buffer
    // view in the JSON starts at positionBytes for this reason, so changing the order here means
    // changing the views too.
    std::ofstream bin(folder + "/grid.bin", std::ios::binary);
    bin.write(reinterpret_cast<const char*>(positions.data()), std::streamsize(positions.size() * 4));
    bin.write(reinterpret_cast<const char*>(indices.data()), std::streamsize(indices.size() * 4));
    const size_t positionBytes = positions.size() * 4, indexBytes = indices.size() * 4;
    // Starting from 0 is enough because grid produces no negative x or y. glTF requires the bounds
    // of a POSITION accessor, and the scan keeps them right for every grid size.
    float maxX = 0, maxY = 0;
    for (size_t i = 0; i < positions.size(); i += 3) {
        maxX = std::max(maxX, positions[i]);
        maxY = std::max(maxY, positions[i + 1]);
    }
    std::ofstream json(folder + "/grid.gltf");
    json << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
         << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
         << R"("buffers":[{"byteLength":)" << positionBytes + indexBytes << R"(,"uri":"grid.bin"}],)"
         << R"("bufferViews":[{"buffer":0,"byteLength":)" << positionBytes << R"(},{"buffer":0,"byteOffset":)"
         << positionBytes << R"(,"byteLength":)" << indexBytes << R"(}],)"
         << R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" << positions.size() / 3
         << R"(,"type":"VEC3","min":[0,0,-1],"max":[)" << maxX << "," << maxY << R"(,1]},)"
         << R"({"bufferView":1,"componentType":5125,"count":)" << indices.size() << R"(,"type":"SCALAR"}]})";
    return bin.good() && json.good();
}

bool writeStl(const std::string& path, const std::vector<float>& positions,
              const std::vector<uint32_t>& indices) {
    // Binary STL is an 80-byte header, a 4-byte triangle count and 50 bytes per triangle, so
    // 2,000,000 triangles make a file of 100,000,084 bytes.
    std::ofstream out(path, std::ios::binary);
    // The rest of the array is filled with zeros. The text must not begin with "solid", the word
    // that opens an ASCII STL and by which readers tell the two forms apart.
    char header[80] = "grid";
    out.write(header, 80);
    const uint32_t count = uint32_t(indices.size() / 3);
    out.write(reinterpret_cast<const char*>(&count), 4);
    // One record is reused for all triangles: 12 bytes of normal, three vertices of 12 bytes at
    // offsets 12, 24 and 36, and 2 attribute bytes. Only the vertices are overwritten, so normal
    // and attribute stay zero.
    std::vector<char> record(50, 0);
    for (size_t t = 0; t < indices.size(); t += 3) {
        for (int v = 0; v < 3; ++v) {
            // STL has no shared vertices, so each index is resolved to its three floats: index
            // 1001 copies the floats 3003 to 3005.
            std::memcpy(&record[size_t(12 + v * 12)], &positions[size_t(indices[t + size_t(v)]) * 3], 12);
        }
        out.write(record.data(), 50);
    }
    return out.good();
}

// Starts as failed, so a run has to set ok itself to count as a success.
struct Outcome {
    bool ok = false;
    double seconds = 0;
};

// The job and all result containers are local, so each round loads into empty ones and nothing is
// carried over from the round before.
Outcome runLoader(const std::string& file) {
    tq::server::structure::ipc::Job job;
    job.file = file;
    job.tempFolder = "/tmp";
    job.outputUnit = tq::server::structure::ipc::UnitMm;
    job.geometryLevel = tq::server::structure::GeometryLevelGeometry;
    job.computeaabb = true;
    job.extractmetadata = true;
    tq::server::structure::ipc::readGeometrySettingsDefault(job.geometrySettings);
    std::string rootId;
    tq::server::structure::PsPartMap parts;
    tq::server::structure::SourceModelMap models;
    std::list<std::string> warnings, errors;
    Wm4::Box3<float> box;
    uint32_t unit = 0;
    kx::kxVariant::kxVariantMapImpl timings;
    kx::kxCtMeshDriver::TesselationParameters tessellation;
    // The clock starts only once the job and its default settings are ready, which keeps that
    // preparation out of the measured time.
    const Clock::time_point start = Clock::now();
    Outcome outcome;
    // The call fills errors before the right side of && looks at it. A load that returns true but
    // reported an error counts as failed, while warnings are accepted.
    outcome.ok =
        tq::server::structure::loadStructureFile(job, "bench", rootId, parts, models, warnings, errors, box,
                                                 unit, timings, tessellation, nullptr, nullptr, nullptr) &&
        errors.empty();
    // Taken before anything is printed, so a failure message does not lengthen the run.
    outcome.seconds = seconds(start);
    if (!outcome.ok) {
        std::fprintf(stderr, "loadStructureFile %s: %s\n", file.c_str(),
                     errors.empty() ? "" : errors.front().c_str());
    }
    return outcome;
}

Outcome runAssimp(const std::string& file) {
    const Clock::time_point start = Clock::now();
    const aiScene* scene =
        aiImportFile(file.c_str(), aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_GenNormals);
    Outcome outcome;
    // A failed import gives a null scene, which aiReleaseImport accepts, so the release needs no
    // check. The release lies inside the measured time.
    outcome.ok = scene != nullptr;
    aiReleaseImport(scene);
    outcome.seconds = seconds(start);
    return outcome;
}

Outcome runOcct(const std::string& file) {
    const Clock::time_point start = Clock::now();
    Handle(TDocStd_Application) application = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) document;
    application->NewDocument("MDTV-XCAF", document);
    STEPCAFControl_Reader reader;
    reader.SetColorMode(true);
    reader.SetNameMode(true);
    Outcome outcome;
    // Transfer runs only when the file was read. Either failure skips the meshing but still
    // reaches the Close below.
    outcome.ok = reader.ReadFile(file.c_str()) == IFSelect_RetDone && reader.Transfer(document);
    if (outcome.ok) {
        Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
        TDF_LabelSequence labels;
        shapes->GetShapes(labels);
        const kx::kxCtMeshDriver::TesselationParameters defaults;
        IMeshTools_Parameters parameters;
        parameters.Deflection = defaults.sag;
        parameters.DeflectionInterior = defaults.sag;
        // The default angle is converted from degrees to the radians that BRepMesh expects; the
        // sag serves for edges and face interiors alike.
        parameters.Angle = defaults.angle * M_PI / 180.0;
        parameters.AngleInterior = parameters.Angle;
        parameters.MinSize = defaults.minSize;
        // Label sequences count from 1 to Length() inclusive.
        for (int i = 1; i <= labels.Length(); ++i) {
            // Assemblies and references are passed over, so a part placed many times is meshed
            // once, at the label that defines it. Constructing the mesher already does the meshing
            // and leaves the triangles in the shape's faces.
            if (XCAFDoc_ShapeTool::IsSimpleShape(labels.Value(i)) &&
                !XCAFDoc_ShapeTool::IsReference(labels.Value(i))) {
                BRepMesh_IncrementalMesh mesher(XCAFDoc_ShapeTool::GetShape(labels.Value(i)), parameters);
            }
        }
    }
    // The application object is shared by the whole process, so each round closes its document,
    // after a failure as well, before the next round opens another.
    application->Close(document);
    outcome.seconds = seconds(start);
    return outcome;
}

// Odd, so that the sorted times have one middle element and kRounds / 2 is its index.
constexpr int kRounds = 3;

// Rounds of library then loader on one file, back to back; the median of each side.
struct Pair {
    Outcome loader, library;
};

Pair measure(const std::string& file, Outcome (*library)(const std::string&)) {
    std::vector<double> loaderTimes, libraryTimes;
    Pair pair;
    // Outcome starts as failed, while the loop joins the rounds with &&, so both flags must begin
    // as true. One failed round then marks its side for good.
    pair.loader.ok = pair.library.ok = true;
    for (int round = 0; round < kRounds; ++round) {
        const Outcome own = library(file);
        const Outcome loader = runLoader(file);
        pair.library.ok = pair.library.ok && own.ok;
        pair.loader.ok = pair.loader.ok && loader.ok;
        libraryTimes.push_back(own.seconds);
        loaderTimes.push_back(loader.seconds);
        std::printf("  round %d: loader %.3f s, library %.3f s\n", round + 1, loader.seconds, own.seconds);
    }
    // With times of 2.6, 1.9 and 2.1 s the sorted middle is 2.1 s, so a single slow round has no
    // effect. Each side is sorted on its own, and the two medians may come from different rounds.
    std::sort(loaderTimes.begin(), loaderTimes.end());
    std::sort(libraryTimes.begin(), libraryTimes.end());
    pair.loader.seconds = loaderTimes[kRounds / 2];
    pair.library.seconds = libraryTimes[kRounds / 2];
    return pair;
}

// False when a side failed; the ratio of the medians goes to the targets.
bool report(kxbench::Targets& targets, const char* what, const Pair& pair, const char* libraryName) {
    const Outcome& loader = pair.loader;
    const Outcome& library = pair.library;
    // Times of failed runs are in the medians too, so this check has to come before the ratio is
    // formed.
    if (!loader.ok || !library.ok) {
        std::printf("%-28s FAILED (loader %s, %s %s)\n", what, loader.ok ? "ok" : "failed", libraryName,
                    library.ok ? "ok" : "failed");
        return false;
    }
    const double ratio = loader.seconds / library.seconds;
    std::printf("%-28s loadStructureFile %7.3f s   %-22s %7.3f s   (medians of %d)\n", what, loader.seconds,
                libraryName, library.seconds, kRounds);
    // A ratio above the target does not change the return value; it is recorded in targets, which
    // main asks for the exit code.
    targets.atMost(std::string(what) + ": loader / " + libraryName, ratio, kTargetRatio);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    // Declared at the level of main so that the folder outlives all measurements. It stays null
    // when the caller names a folder, and the generated files then remain there.
    std::unique_ptr<kxtest::TempFolder> scratch;
    if (argc > 1) {
        folder = argv[1];
    } else {
        scratch.reset(new kxtest::TempFolder("kxbench"));
        folder = scratch->path();
    }
    kx::initializeKxMeshDrivers();
    kx::initializeCoreTechno("", true, true);
    bool ok = true;
    kxbench::Targets targets;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    grid(1000, positions, indices);  // 2,000,000 triangles
    const std::string stl = folder + "/grid.stl";
    std::string error;
    const std::string step = folder + "/parts.step";
    // The writers run in this order and the first failure stops the rest. Only the STEP writer is
    // given error, so the message ends without a reason when a mesh file could not be written.
    if (!writeGltf(folder, positions, indices) || !writeStl(stl, positions, indices) ||
        !kx::testsupport::writeCadAssembly(step, kx::testsupport::CadFormat::Step, 1000, 1, error)) {
        std::fprintf(stderr, "cannot write the input files %s\n", error.c_str());
        return 2;
    }
    // Library first, then the loader, in every round: both read a file the page cache already holds.
    ok = report(targets, "glTF, 2,000,000 triangles", measure(folder + "/grid.gltf", runAssimp),
                "aiImportFile") &&
         ok;
    // report stands left of && so that this file is measured even when an earlier one failed.
    ok = report(targets, "STL, 2,000,000 triangles", measure(stl, runAssimp), "aiImportFile") && ok;
    ok = report(targets, "STEP, 1,000 parts", measure(step, runOcct), "OCCT reader + BRepMesh") && ok;
    kx::terminateCoreTechno();
    kx::terminateKxMeshDrivers();
    return targets.exitCode(ok ? 0 : 1);
}
