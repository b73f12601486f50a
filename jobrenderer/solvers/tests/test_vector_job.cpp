// Vector export jobs as an operator runs them, on the export job harness (the fixture build on the
// directory double, the proxy double, `perlanth taskwell solver` without a plug-in folder): one A4
// portrait drawing with 10 mm margins and a square view, two edge layers and an area layer, as svg,
// svgz and pdf, checked by xmllint, gzip, qpdf, pdfinfo, rsvg-convert and pdftoppm, and by the Python
// peer against the id image the debug flag dumps; and the roads that must fail whole.
#include "ExportJobFixture.h"
#include "kxSystem/testsupport/WaitFor.h"

namespace {

using exportjobtest::ExportJob;
using kxtest::contains;
using kxtest::readFile;
using kxtest::shellOutput;
using kxtest::waitFor;
using Map = kx::kxVariant::kxVariantMapImpl;

const std::string kVectorJob = "e0000000000000000000000000000061";
const std::string kShortJob = "e0000000000000000000000000000062";
const std::string kNotJsonJob = "e0000000000000000000000000000063";
const std::string kSecondOutputJob = "e0000000000000000000000000000064";
const std::string kDebugJob = "e0000000000000000000000000000065";
const std::string kEdgeKindsJob = "e0000000000000000000000000000066";

std::string peer(const std::string& arguments) {
    return shellOutput(std::string(KX_PYTHON3) + " '" KX_VECTOR_PEER "' " + arguments + " 2>&1");
}

std::set<uint32_t> numbers(const std::string& line) {
    std::set<uint32_t> out;
    std::istringstream in(line);
    uint32_t value = 0;
    while (in >> value) out.insert(value);
    return out;
}

class VectorJob : public ExportJob {
protected:
    void SetUp() override {
        jobType = "exportvector";
        ExportJob::SetUp();
    }

    std::string output(const std::string& name, const std::string& format,
                       const std::string& layerColour) const {
        return "{\"name\": \"" + name + "\", \"format\": \"" + format +
               "\", \"page\": {\"width\": 210, \"height\": 297, \"draft\": true, \"margin\": {\"top\": 10, "
               "\"bottom\": 10, \"left\": 10, \"right\": 10}}, \"edgelayers\": [{\"name\": \"outlines\", "
               "\"color\": \"" +
               layerColour +
               "\", \"width\": 0.35, \"edgetypes\": [\"edge_detect_id\"]}, {\"name\": \"objects\", "
               "\"color\": "
               "\"#1060C0\", \"width\": 0.18, \"edgetypes\": [\"object_id\"]}], \"arealayers\": [{\"name\": "
               "\"areas\", \"type\": \"objectid\"}], \"viewpoint\": " +
               viewpoint(1.0f) + "}";  // a square view
    }

    std::string task(const std::string& outputs) const {
        return "{\"resultname\": \"sheet\", \"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": 2}], "
               "\"outputs\": [" +
               outputs + "]}";
    }
};

TEST_F(VectorJob, A4DrawingAsSvgSvgzAndPdfAndTheRoadsThatFailWhole) {
    queue(kVectorJob,
          "[" +
              task(output("drawing", "svg", "#000000") + ", " + output("drawing", "svgz", "#000000") + ", " +
                   output("drawing", "pdf", "#000000")) +
              "]",
          build.rights);
    // A payload cut short (the worker itself refuses one shorter than announced).
    queue(kShortJob, ("[" + task(output("drawing", "svg", "#000000")) + "]").substr(0, 40), build.rights);
    queue(kNotJsonJob, "[{\"outputs\": [{\"arealayers\": ", build.rights);
    // The second output fails once the first has written its result.
    queue(kSecondOutputJob,
          "[" + task(output("first", "svg", "#000000") + ", " + output("second", "svg", "no colour")) + "]",
          build.rights);
    startSolver();
    for (const std::string& id : {kVectorJob, kShortJob, kNotJsonJob, kSecondOutputJob}) {
        ASSERT_TRUE(waitFor(
            [&] { return kx::kxDirUtils::FileExistsUtf8(jobFile(id, "result/finalize-1.json")); }, 240000))
            << id << "\n"
            << readFile(solverOut);
    }
    finish(solverPid, SIGTERM);
    solverPid = -1;
    const std::string log = readFile(solverOut);

    // The debug flag is the worker command's: one job run by a worker of its own once the solver is gone.
    const std::string dump = root + "/dump";
    queue(kDebugJob, "[" + task(output("drawing", "svg", "#000000")) + "]", build.rights);
    const kxtest::Result debugRun = run({"taskwell", "worker", "nick", "1", "2048", "300", "system", jobs,
                                         kDebugJob, "--dumpfolder", dump, "--vecto-dump"});
    ASSERT_EQ(debugRun.exitCode, 0) << debugRun.out << debugRun.err;
    ASSERT_TRUE(finalizeInfo(kDebugJob).at("succeeded").toBool()) << debugRun.err;
    // No sanitizer finding in a worker (an instrumented tree).
    for (const std::string& text : {log, debugRun.err}) {
        EXPECT_FALSE(contains(text, "AddressSanitizer") || contains(text, "runtime error:") ||
                     contains(text, "LeakSanitizer"))
            << text;
    }

    // ---- the drawings
    const Map info = finalizeInfo(kVectorJob);
    ASSERT_TRUE(info.at("succeeded").toBool()) << log;
    // The retriever's counters reach the job's statistics: the drawn source models came over the
    // network, and the memory cache kept some.
    const Map stats = *info.at("stats").toMap();
    EXPECT_GE(stats.at("networksourcemodelfetchcount").toInteger(),
              stats.at("distinctsourcemodelused").toInteger());
    EXPECT_GT(stats.at("networksourcemodelfetchbytes").toInteger(), 0);
    EXPECT_GT(stats.at("memorycacheentries").toInteger(), 0);
    const std::string zip = jobFile(kVectorJob, "result/jobresultdata");
    EXPECT_EQ(shellOutput("unzip -Z1 '" + zip + "' | LC_ALL=C sort"),
              "drawing/drawing.svg\ndrawing_2/drawing_2.svgz\ndrawing_3/drawing_3.pdf\n")
        << shellOutput("unzip -l '" + zip + "'");
    const std::string out = root + "/out";
    ASSERT_EQ(std::system(("unzip -q -o '" + zip + "' -d '" + out + "'").c_str()), 0);
    const std::string svg = "'" + out + "/drawing/drawing.svg'";
    const std::string svgz = "'" + out + "/drawing_2/drawing_2.svgz'";
    const std::string pdf = "'" + out + "/drawing_3/drawing_3.pdf'";
    EXPECT_EQ(shellOutput("xmllint --noout " + svg + " 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(shellOutput("gzip -t " + svgz + " 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(shellOutput("gzip -dc " + svgz + " | xmllint --noout - 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(shellOutput("qpdf --check " + pdf + " > /dev/null 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_TRUE(contains(shellOutput("pdfinfo " + pdf), "(A4)")) << shellOutput("pdfinfo " + pdf);

    // The page in millimetres, the drawing area 190 x 190 at (10, 53.5), the layers last to first.
    for (const std::string& file : {svg, svgz}) {
        EXPECT_EQ(peer("viewbox " + file), "0 0 210 297\n");
        EXPECT_EQ(peer("size " + file), "210.000 297.000\n");
        EXPECT_EQ(peer("place " + file + " 0 0"), "10.000 53.500\n");
        EXPECT_EQ(peer("layers " + file), "objects outlines\n");
    }
    const std::string debugSvg = "'" + dump + "/" + kDebugJob + "/vecto/final_debug.svg'";
    std::string area;
    for (const char* attribute : {"x", "y", "width", "height"}) {
        area += shellOutput("xmllint --xpath \"string(//*[@id='Drawing area (rendering viewport)']/@" +
                            std::string(attribute) + ")\" " + debugSvg + " | tr -d '\\n'") +
                " ";
    }
    EXPECT_EQ(area, "10 53.5 190 190 ") << shellOutput("grep -o '<rect[^>]*>' " + debugSvg);

    // One drawing, two renderers of its own format: the rasters agree.
    ASSERT_EQ(shellOutput("rsvg-convert -b white -w 248 -h 351 -o '" + out + "/svg.png' " + svg +
                          " 2>&1; echo rc=$?"),
              "rc=0\n");
    ASSERT_EQ(shellOutput("pdftoppm -png -singlefile -scale-to-x 248 -scale-to-y 351 " + pdf + " '" + out +
                          "/pdf' 2>&1; echo rc=$?"),
              "rc=0\n");
    const std::string share = peer("compare '" + out + "/svg.png' '" + out + "/pdf.png'");
    EXPECT_LT(std::atof(share.c_str()), 0.01) << share;

    // Debug flag 8: the area paths of the drawing are ids covering 10 pixels or more in its id
    // image, every such id holding a solid 5 x 5 square among them, and all are the working sets'
    // geometries.
    const std::string vecto = dump + "/" + kDebugJob + "/vecto";
    for (const char* name : {"in_color.png", "in_id.png", "in_edges.png", "final.svg", "final.pdf",
                             "final_debug.svg", "final_debug.pdf", "objarea", "edges"})
        EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(vecto + "/" + name) ||
                    kx::kxDirUtils::DirExistsUtf8(vecto + "/" + name))
            << name;
    const std::set<uint32_t> areas = numbers(peer("areas '" + vecto + "/final.svg'"));
    const std::set<uint32_t> covering = numbers(peer("ids '" + vecto + "/in_id.png' 10"));
    const std::set<uint32_t> solid = numbers(peer("ids '" + vecto + "/in_id.png' 10 5"));
    EXPECT_GT(solid.size(), 1u);
    for (uint32_t id : areas) {
        EXPECT_EQ(covering.count(id), 1u) << "area " << id;
        EXPECT_TRUE(setGeometries[0].count(id) != 0 || setGeometries[1].count(id) != 0) << "area " << id;
    }
    for (uint32_t id : solid) EXPECT_EQ(areas.count(id), 1u) << "id " << id;

    // ---- the roads: failed with one cause each, no archive uploaded.
    struct Road {
        const std::string* id;
        const char* error;
        const char* message;
    } roads[] = {
        {&kShortJob, "FailToParsePayload", "Failed to load job export parameters"},
        {&kNotJsonJob, "FailToParsePayload", "Failed to load job export parameters"},
        {&kSecondOutputJob, "ProcessingError", "Failed to process task #0, aborting"},
    };
    for (const Road& road : roads) {
        const Map result = finalizeInfo(*road.id);
        EXPECT_FALSE(result.at("succeeded").toBool()) << *road.id;
        const std::string msg = result.at("msg").toString();
        EXPECT_EQ(msg.substr(0, msg.find('\n')), road.error) << *road.id;
        EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(jobFile(*road.id, "result/jobresultdata"))) << *road.id;
        EXPECT_TRUE(contains(log, "[job " + *road.id + "] " + road.error + " " + road.message)) << *road.id;
    }
    EXPECT_TRUE(contains(log, "[job " + kShortJob + "] The job data is not JSON"));
    EXPECT_TRUE(contains(log, "[job " + kNotJsonJob + "] The job data is not JSON"));
    EXPECT_TRUE(contains(log, "Fail to parse layer color"));
}

// One layer per edge kind on the STEP file's boxes, whose edges the build keeps as feature lines:
// each kind's layer carries paths; the boxes have no smooth face border, so the patch-border layer
// has none (the kernel's tests hold each kind against the CPU's reckoning).
TEST_F(VectorJob, EveryEdgeKindCarriesItsEdges) {
    Wm4::Vector3<float> boxes(2.5f, -47.5f, 20.0f), d(-0.3f, 0.4f, -1.0f);
    d.Normalize();
    const float half = std::tan(20.0f * float(M_PI) / 180.0f);
    const float distance = 180.0f / std::sin(20.0f * float(M_PI) / 180.0f);
    Wm4::Vector3<float> top = Wm4::Vector3<float>(0.0f, 1.0f, 0.0f) - d * d.Dot(Wm4::Vector3<float>(0, 1, 0));
    top.Normalize();
    const std::string view =
        "{\"projection\": \"perspective\", \"location\": " + exportjobtest::vector3(boxes - d * distance) +
        ", \"dvector\": " + exportjobtest::vector3(d) + ", \"uvector\": " + exportjobtest::vector3(top) +
        ", \"umin\": " + exportjobtest::number(-half) + ", \"umax\": " + exportjobtest::number(half) +
        ", \"rmin\": " + exportjobtest::number(-half) + ", \"rmax\": " + exportjobtest::number(half) + "}";
    const char* const kinds[] = {"feature_crease", "feature_patchborder", "feature_silhouette",
                                 "edge_detect_id", "edge_detect_normal",  "edge_detect_depth"};
    std::string layers;
    for (const char* kind : kinds) {
        layers += std::string(layers.empty() ? "" : ", ") + "{\"name\": \"" + kind +
                  "\", \"color\": \"#000000\", \"width\": 0.2, \"edgetypes\": [\"" + kind + "\"]}";
    }
    const std::string output =
        "{\"name\": \"kinds\", \"format\": \"svg\", \"page\": {\"width\": 210, \"height\": 297, \"draft\": "
        "true, \"margin\": {\"top\": 10, \"bottom\": 10, \"left\": 10, \"right\": 10}}, \"edgelayers\": [" +
        layers + "], \"arealayers\": [], \"viewpoint\": " + view + "}";
    queue(kEdgeKindsJob, "[" + task(output) + "]", build.rights);
    childrenWithoutLeakCheck();
    const kxtest::Result worker = run({"taskwell", "worker", "nick", "1", "2048", "300", "system", jobs,
                                       kEdgeKindsJob, "--dumpfolder", root + "/kindsdump", "--vecto-dump"});
    ASSERT_EQ(worker.exitCode, 0) << worker.out << worker.err;
    ASSERT_TRUE(finalizeInfo(kEdgeKindsJob).at("succeeded").toBool()) << worker.err;
    // The drawing as the debug flag writes it beside the result.
    const std::string svg = root + "/kindsdump/" + kEdgeKindsJob + "/vecto/final.svg";
    EXPECT_EQ(shellOutput("xmllint --noout '" + svg + "' 2>&1; echo rc=$?"), "rc=0\n");
    // The layers last to first, those without a path left out.
    EXPECT_EQ(peer("layers '" + svg + "'"),
              "edge_detect_depth edge_detect_normal edge_detect_id feature_silhouette feature_crease\n");
}

}  // namespace
