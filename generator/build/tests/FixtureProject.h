#pragma once
// A sample project for whole builds: its documents for the document index (a root over assemblies of
// leaves, each leaf a fixture source model), the fixture blobs of those models in a geometry pool of
// the directory double, and a job file naming that pool.

#include <algorithm>
#include <string>
#include <vector>

#include "generator/gendata/tests/FixtureBlobs.h"
#include "generator/retrieval/tests/DocIndexServer.h"

namespace buildtest {

const std::string kProject = "prj_5e1f0c2a9b7d4e3f8a6b1c0d2e4f6a8b";
const std::string kPool = "pool1";
constexpr uint32_t kModels = 12;
constexpr uint32_t kAssemblies = 20;

// The annotation document of the first leaf: one group of one view holding one text annotation, in
// black on its frame, which takes the annotation's colour (pale yellow: without one it would be black
// too and hide the text). The build makes an annotation index document of it, the generated document
// it uploads to the store.
inline retrievaltest::Doc annotationDocument() {
    return {"annot0", "annotation", 1,
            R"("groups": [{"name": "notes", "type": "text", "views": [{"name": "front", "origin": [0, 0, 0],
                "normal": [0, 0, 1], "xdirection": [1, 0, 0], "annotations": [{"name": "n1",
                "color": [255, 244, 190], "svg": "<svg xmlns=\"http://www.w3.org/2000/svg\"><g><text>R5</text></g></svg>"}]}]}])"};
}

// A root over kAssemblies assemblies, each holding every fixture model once, side by side; the first
// model's leaf carries an annotation document.
inline std::vector<retrievaltest::Doc> fixtureProject() {
    std::vector<retrievaltest::Doc> docs;
    std::string asmChildren;
    for (uint32_t i = 0; i < kModels; ++i) {
        const std::string leaf = "leaf" + std::to_string(i);
        docs.push_back({leaf, "structure", 1,
                        "\"sourcemodeluniqueid\": \"" + gendatatest::sourceModelId(i) + "\"" +
                            (i == 0 ? R"(, "annotationdocuments": [{"docid": "annot0"}])" : "")});
        if (i > 0) asmChildren += ", ";
        asmChildren += "\"p" + std::to_string(i) + "\": {\"ref\": \"" + leaf + "\", \"translation\": [" +
                       std::to_string(2 * i) + ", 0, 0]}";
    }
    docs.push_back({"asm", "structure", 1, "\"children\": {" + asmChildren + "}"});
    std::string rootChildren;
    for (uint32_t a = 0; a < kAssemblies; ++a) {
        if (a > 0) rootChildren += ", ";
        rootChildren += "\"a" + std::to_string(a) + "\": {\"ref\": \"asm\", \"translation\": [0, " +
                        std::to_string(2 * a) + ", 0]}";
    }
    docs.push_back({"root", "structure", 1, "\"children\": {" + rootChildren + "}"});
    docs.push_back(annotationDocument());
    docs.push_back({"com.vorlane:indexmapping", "projectdocument", 5, ""});
    docs.push_back({"com.vorlane:defaultsettings", "projectdocument", 6, ""});
    docs.push_back({"com.vorlane:scripts", "projectdocument", 7, ""});
    return docs;
}

// Publishes the project's source models in pool kPool of the double whose state folder is stateDir.
inline void publishFixtureModels(const std::string& stateDir) {
    for (uint32_t i = 0; i < kModels; ++i) {
        gendatatest::FixtureModel model;
        model.index = i;
        model.triangles = 12 + 40 * i;
        model.unit = 0;  // "mm", the job's unit
        gendatatest::publishFixtureBlob(stateDir, kPool, model);
    }
}

// The source models and the project document (comment "Fixture") of the double.
inline void publishFixtureProject(const std::string& stateDir) {
    publishFixtureModels(stateDir);
    gendatatest::writeFile(stateDir + "/projects/" + kProject + ".json",
                           R"({"properties": {"projectcomment": "Fixture"}})");
}

// A project of many instances for whole-build figures: one leaf per source model, the leaves in groups
// of kGroupLeaves under one assembly, the root holding copies of that assembly. The triangles are spread
// evenly over the models (at least 12 each). A group's leaves lie along x, 2 apart; the groups in rows
// of groupColumns along x (a row 2 kGroupLeaves long), the rows 2 apart along y; the copies 2 apart
// along z.
struct ScaledProject {
    static constexpr uint32_t kGroupLeaves = 20;
    uint32_t models = 2000;
    uint32_t copies = 50;  // leaf instances: models * copies
    uint64_t triangles = 20000000;
    uint32_t groupColumns = 1;  // at least 1

    uint64_t instances() const { return uint64_t(models) * copies; }
    uint32_t trianglesOf(uint32_t model) const {
        const uint64_t share = triangles / models + (model < triangles % models ? 1 : 0);
        return share < 12 ? 12u : uint32_t(share);
    }
};

inline std::vector<retrievaltest::Doc> scaledProjectDocuments(const ScaledProject& shape) {
    std::vector<retrievaltest::Doc> docs;
    std::string groups;
    for (uint32_t first = 0, group = 0; first < shape.models; first += ScaledProject::kGroupLeaves, ++group) {
        std::string leaves;
        for (uint32_t i = first; i < std::min(shape.models, first + ScaledProject::kGroupLeaves); ++i) {
            docs.push_back({"leaf" + std::to_string(i), "structure", 1,
                            "\"sourcemodeluniqueid\": \"" + gendatatest::sourceModelId(i) + "\""});
            if (!leaves.empty()) leaves += ", ";
            leaves += "\"p" + std::to_string(i) + "\": {\"ref\": \"leaf" + std::to_string(i) +
                      "\", \"translation\": [" + std::to_string(2 * (i - first)) + ", 0, 0]}";
        }
        const std::string name = "grp" + std::to_string(group);
        docs.push_back({name, "structure", 1, "\"children\": {" + leaves + "}"});
        if (!groups.empty()) groups += ", ";
        const uint32_t columns = std::max<uint32_t>(1, shape.groupColumns);
        groups += "\"g" + std::to_string(group) + "\": {\"ref\": \"" + name + "\", \"translation\": [" +
                  std::to_string(2 * ScaledProject::kGroupLeaves * (group % columns)) + ", " +
                  std::to_string(2 * (group / columns)) + ", 0]}";
    }
    docs.push_back({"asm", "structure", 1, "\"children\": {" + groups + "}"});
    std::string copies;
    for (uint32_t c = 0; c < shape.copies; ++c) {
        if (!copies.empty()) copies += ", ";
        copies += "\"a" + std::to_string(c) + "\": {\"ref\": \"asm\", \"translation\": [0, 0, " +
                  std::to_string(2 * c) + "]}";
    }
    docs.push_back({"root", "structure", 1, "\"children\": {" + copies + "}"});
    docs.push_back({"com.vorlane:indexmapping", "projectdocument", 5, ""});
    docs.push_back({"com.vorlane:defaultsettings", "projectdocument", 6, ""});
    return docs;
}

// Publishes the scaled project's source models in pool kPool; returns their compressed blob bytes.
inline uint64_t publishScaledModels(const std::string& stateDir, const ScaledProject& shape) {
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < shape.models; ++i) {
        gendatatest::FixtureModel model;
        model.index = i;
        model.triangles = shape.trianglesOf(i);
        model.unit = 0;
        bytes += gendatatest::publishFixtureBlob(stateDir, kPool, model);
    }
    return bytes;
}

// What a job file asks besides the project.
struct JobOptions {
    bool debug = false;           // the build's DEBUG lines, which keep its working folders
    int workers = 0;              // 0: one per core
    int64_t lowDefTriangles = 0;  // the static low-definition budget; 0: none
};

inline std::string jobFile(const std::string& workingFolder, const JobOptions& options = JobOptions()) {
    return R"({"system": {"workingfolder": ")" + workingFolder + "\"" +
           (options.workers > 0 ? ", \"workercount\": " + std::to_string(options.workers) : std::string()) +
           "}, " + (options.debug ? R"("log": {"level": "debug"}, )" : "") + R"("build": {"projectid": ")" +
           kProject + R"(", "geometrypoolid": ")" + kPool +
           R"(", "buildparameters": {"unit": "mm", "tags": ["prod"], "rootstructuredocid": "root", )" +
           R"("xformtolerance": {"translation": 0, "rotation": 0}, )" + R"("lowdeftrlcount": )" +
           std::to_string(options.lowDefTriangles) + "}}}";
}

}  // namespace buildtest
