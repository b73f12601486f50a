// Stored triangles against the file's own: the chain's files (a STEP assembly with a turned
// sub-assembly and a tilted part used three times, a glTF mesh used by six nodes) and files of
// assimp-testmodels, converted in process. Prints per file the stored triangles, the distinct
// triangles the file holds (read by Assimp, or meshed by Open CASCADE per distinct part), their ratio
// (1.0 is the goal) and the stored bytes per stored triangle, beside the figures of the last run,
// which it then replaces. Beside them, the triangles the mesh cleaner dropped (degenerate ones).
#include <sys/stat.h>
#include <unistd.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPControl_Controller.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChainAssembly.h"
#include "base/kxIoDeviceByteContainer.h"
#include "generator/psconverter/records/JobPayloads.h"
#include "generator/psconverter/worker/StructureFileConverterWorker.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxMeshFixtures.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/GeometryDriverHelper.h"

namespace {

using namespace tq::server::structure;

// Paths are formed by plain concatenation, so the slash at the end is needed.
const std::string kModels = "/usr/share/assimp/models/";

// All zeros also stands for "no earlier run", which is what main prints for a file that the last
// record does not contain.
struct Figures {
    double stored = 0.0, distinct = 0.0, ratio = 0.0, bytesPerTriangle = 0.0;
};

// Walks from a label down to the parts below it and appends each part once. The entry, the label's
// path in the document, is the key in seen, which the caller shares between all roots. Three
// components that refer to one part therefore add one label, and a sub-assembly used twice is
// opened only once.
void distinctParts(const TDF_Label& label, std::set<std::string>& seen, std::vector<TDF_Label>& parts) {
    TCollection_AsciiString entry;
    TDF_Tool::Entry(label, entry);
    if (!seen.insert(entry.ToCString()).second) return;
    if (!XCAFDoc_ShapeTool::IsAssembly(label)) {
        parts.push_back(label);
        return;
    }
    TDF_LabelSequence components;
    XCAFDoc_ShapeTool::GetComponents(label, components);
    for (int i = 1; i <= components.Length(); ++i) {
        TDF_Label definition;
        // A component is only a placement; the recursion follows it to the shape it refers to,
        // because placements of one part have different entries and would be counted separately.
        if (XCAFDoc_ShapeTool::GetReferredShape(components.Value(i), definition)) {
            distinctParts(definition, seen, parts);
        }
    }
}

// Triangles of the distinct parts of a STEP file, each meshed once by Open CASCADE at the given sag.
bool stepTriangles(const std::string& path, double sag, size_t& triangles) {
    STEPControl_Controller::Init();
    Handle(TDocStd_Application) application = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) document;
    application->NewDocument("MDTV-XCAF", document);
    STEPCAFControl_Reader reader;
    bool ok = reader.ReadFile(path.c_str()) == IFSelect_RetDone && reader.Transfer(document);
    // Set before the outcome is looked at, so a failed read leaves 0, a count that main treats as
    // a failure.
    triangles = 0;
    if (ok) {
        TDF_LabelSequence free;
        // Free shapes are those that no other shape refers to, hence the roots of the file.
        // Everything below them is reached by distinctParts.
        XCAFDoc_DocumentTool::ShapeTool(document->Main())->GetFreeShapes(free);
        std::set<std::string> seen;
        std::vector<TDF_Label> parts;
        for (int i = 1; i <= free.Length(); ++i) distinctParts(free.Value(i), seen, parts);
        for (const TDF_Label& part : parts) {
            TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(part);
            // The part is meshed in its own frame, without any placement.
            shape.Location(TopLoc_Location());
            BRepMesh_IncrementalMesh mesher(shape, sag);
            for (TopExp_Explorer face(shape, TopAbs_FACE); face.More(); face.Next()) {
                // Triangulation demands a location to fill in; it is not used here, as only the
                // number of triangles matters.
                TopLoc_Location location;
                const Handle(Poly_Triangulation)& mesh =
                    BRep_Tool::Triangulation(TopoDS::Face(face.Current()), location);
                // A face without a mesh has a null triangulation and adds nothing.
                if (!mesh.IsNull()) triangles += size_t(mesh->NbTriangles());
            }
        }
    }
    document->Main().Root().ForgetAllAttributes(Standard_True);
    application->Close(document);
    return ok;
}

// The stored triangles and bytes of a conversion of file and the triangles its mesh cleaner dropped,
// false when it fails.
bool convert(ipc::Job job, const std::string& file, size_t& triangles, size_t& bytes, size_t& cleaned,
             std::string& error) {
    job.uniqueId = "bench";
    job.file = file;
    job.convResult = job.tempFolder + "/result.json";
    StructureFileConverterWorker worker("no channel", 2);
    std::vector<char> payload, out;
    // processJob takes the job as encoded bytes and hands its result back the same way, so the
    // conversion includes the encoding and decoding at both ends.
    if (!ipc::encodeJob(job, payload)) {
        error = "cannot encode the job";
        return false;
    }
    worker.processJob(payload, out);
    ConversionJobResult result;
    // A result that cannot be decoded counts as a failed conversion, just like one that reports no
    // success.
    if (!ipc::decodeResult(out, result) || !result.success) {
        error = "conversion failed: " + result.convinfo;
        return false;
    }
    // The totals are cleared only after the conversion succeeded; on the earlier returns the
    // caller's values stay untouched.
    triangles = bytes = cleaned = 0;
    for (const SourceModelResult& model : result.sourceModels) {
        // One failed source model fails the whole file, since a partial sum would make the ratio
        // look better than it is.
        if (!model.succeeded()) {
            error = "source model failed: " + model.error;
            return false;
        }
        if (model.hdData.empty()) continue;
        // The triangles are counted in the scene read back from the stored bytes, so the figure
        // describes what was really stored and not what a statistic claims.
        kx::kxIoDeviceByteContainerReadOnly device(model.hdData.data(), model.hdData.size());
        kx::kxPointer<kx::kxNode> loaded;
        if (!zq::GeometryDriverHelper::loadData(device, loaded, nullptr, true, &error)) return false;
        triangles += kx::testsupport::trianglesOf(loaded);
        bytes += model.hdData.size();
        const auto removed = model.statistics.find("mesh clean up - indices (B)");
        // The statistic is in bytes, and a triangle takes three indices of 4 bytes: 1,200 bytes
        // are 100 dropped triangles. Models without this entry add nothing.
        if (removed != model.statistics.end()) cleaned += size_t(removed->second.toInteger() / 12);
    }
    return true;
}

// A file that does not exist ends the loop at once and gives an empty map, so the first run needs
// no special case. Incomplete lines are dropped, and the cleaned count at the end of a line is not
// read. Fields are split at blanks, so the input names must not contain any.
std::map<std::string, Figures> readLastRun(const std::string& path) {
    std::map<std::string, Figures> last;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        Figures f;
        if (fields >> name >> f.stored >> f.distinct >> f.ratio >> f.bytesPerTriangle) last[name] = f;
    }
    return last;
}

}  // namespace

int main() {
    kx::initializeKxMeshDrivers();
    kx::initializeCoreTechno("", true, true);
    const kxtest::TempFolder scratch("benchtriangles");
    const std::string& temp = scratch.path();

    std::string error;
    const std::string step = temp + "/turned.step", gltf = temp + "/shared.gltf";
    if (!chaintest::writeTurnedAssembly(step, error) ||
        !kx::testsupport::writeInstancedGltf(gltf, error, true)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The chain's files in their own units; the test models, whose numbers are millimetres whatever
    // their files say, in millimetres.
    struct Input {
        std::string name, path;
        uint32_t inputUnit;
    };
    std::vector<Input> inputs = {{"chain-step", step, ipc::UnitAuto}, {"chain-gltf", gltf, ipc::UnitAuto}};
    const Input models[] = {
        {"2CylinderEngine.glb", kModels + "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
         ipc::UnitMm},
        {"teapot_instancenodes.DAE", kModels + "Collada/teapot_instancenodes.DAE", ipc::UnitMm},
        {"spider.obj", kModels + "OBJ/spider.obj", ipc::UnitMm},
        {"duck.dae", kModels + "Collada/duck.dae", ipc::UnitMm}};
    for (const Input& model : models) {
        // The test models are optional: a missing one is reported and left out without making the
        // run fail. It then has no line in the new record either.
        struct stat info;
        if (::stat(model.path.c_str(), &info) == 0) {
            inputs.push_back(model);
        } else {
            std::printf("%s: not installed, left out\n", model.path.c_str());
        }
    }

    // One job serves all files; the loop changes only the input unit, and convert sets the rest on
    // its copy.
    ipc::Job job;
    job.tempFolder = temp;
    job.outputUnit = ipc::UnitMm;
    job.fixInvalidXFormsMode = ipc::FixXFormsAuto;
    job.geometryLevel = GeometryLevelGeometry;
    job.jobResultBufferSize = 256 << 20;
    job.workerMaxThreadLimit = 2;
    ipc::readGeometrySettingsDefault(job.geometrySettings);

    // Has to be read before the loop's results are written, because the same path is overwritten
    // at the end.
    const std::map<std::string, Figures> last = readLastRun(KX_BENCH_LAST_RUN);
    // Lines are collected in memory and reach the disk only when every file has succeeded.
    std::ostringstream record;
    record << "# file stored-triangles file-triangles ratio bytes-per-stored-triangle cleaned-triangles\n";
    std::printf("%-26s %8s %8s %8s %7s %7s | %8s %8s %7s %7s\n", "file", "stored", "cleaned", "file", "ratio",
                "B/trl", "stored", "file", "ratio", "B/trl");
    int status = 0;
    for (const Input& input : inputs) {
        size_t fileTriangles = 0;
        // The STEP file is counted by Open CASCADE, all others by Assimp. The name selects the
        // branch, so it must match the entry in inputs.
        if (input.name == "chain-step") {
            if (!stepTriangles(input.path, 0.1, fileTriangles)) error = "Open CASCADE cannot read the file";
        } else {
            kx::testsupport::AssimpFacts facts;
            if (kx::testsupport::readAssimpFacts(input.path, facts, error))
                fileTriangles = facts.distinctTriangles;
        }
        size_t stored = 0, bytes = 0, cleaned = 0;
        job.inputUnit = input.inputUnit;
        // With no triangles in the file there is nothing to compare and the ratio would divide by
        // zero, so the conversion is not even started. A failed file is skipped and the others
        // still run.
        if (fileTriangles == 0 || !convert(job, input.path, stored, bytes, cleaned, error)) {
            std::printf("%-26s failed: %s\n", input.name.c_str(), error.c_str());
            status = 1;
            continue;
        }
        Figures now;
        now.stored = double(stored);
        now.distinct = double(fileTriangles);
        // For a part of 100 triangles used three times, storing it once gives 100 / 100 = 1.0,
        // while a copy per use gives 300 / 100 = 3.0.
        now.ratio = now.stored / now.distinct;
        now.bytesPerTriangle = stored ? double(bytes) / now.stored : 0.0;
        const auto before = last.find(input.name);
        const Figures then = before != last.end() ? before->second : Figures();
        std::printf("%-26s %8.0f %8zu %8.0f %7.3f %7.2f | %8.0f %8.0f %7.3f %7.2f\n", input.name.c_str(),
                    now.stored, cleaned, now.distinct, now.ratio, now.bytesPerTriangle, then.stored,
                    then.distinct, then.ratio, then.bytesPerTriangle);
        // The order of the fields must agree with readLastRun and with the heading line written
        // before the loop.
        record << input.name << " " << stored << " " << fileTriangles << " " << now.ratio << " "
               << now.bytesPerTriangle << " " << cleaned << "\n";
    }
    // After any failure the old record stays whole, so the next run still compares against
    // complete figures.
    if (status == 0) {
        std::ofstream out(KX_BENCH_LAST_RUN, std::ios::trunc);
        out << record.str();
    }
    kx::terminateCoreTechno();
    kx::terminateKxMeshDrivers();
    return status;
}
