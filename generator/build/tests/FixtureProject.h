#pragma once
// A sample project for whole builds: its documents for the document index (a root over assemblies of
// leaves, each leaf a fixture source model), the fixture blobs of those models in a geometry pool of
// the directory double, and a job file naming that pool.

#include <string>
#include <vector>

#include "generator/gendata/tests/FixtureBlobs.h"
#include "generator/retrieval/tests/DocIndexServer.h"

namespace buildtest {

const std::string kProject = "prj_5e1f0c2a9b7d4e3f8a6b1c0d2e4f6a8b";
const std::string kPool = "pool1";
constexpr uint32_t kModels = 12;
constexpr uint32_t kAssemblies = 20;

// A root over kAssemblies assemblies, each holding every fixture model once, side by side.
inline std::vector<retrievaltest::Doc> fixtureProject() {
    std::vector<retrievaltest::Doc> docs;
    std::string asmChildren;
    for (uint32_t i = 0; i < kModels; ++i) {
        const std::string leaf = "leaf" + std::to_string(i);
        docs.push_back(
            {leaf, "structure", 1, "\"sourcemodeluniqueid\": \"" + gendatatest::sourceModelId(i) + "\""});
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
    docs.push_back({"com.vorlane:indexmapping", "projectdocument", 5, ""});
    docs.push_back({"com.vorlane:defaultsettings", "projectdocument", 6, ""});
    return docs;
}

// Publishes the project's source models in pool kPool and the project document of the double whose
// state folder is stateDir.
inline void publishFixtureProject(const std::string& stateDir) {
    for (uint32_t i = 0; i < kModels; ++i) {
        gendatatest::FixtureModel model;
        model.index = i;
        model.triangles = 12 + 40 * i;
        model.unit = 0;  // "mm", the job's unit
        gendatatest::publishFixtureBlob(stateDir, kPool, model);
    }
    gendatatest::writeFile(stateDir + "/projects/" + kProject + ".json",
                           R"({"properties": {"projectcomment": "Fixture"}})");
}

inline std::string jobFile(const std::string& workingFolder) {
    return R"({"system": {"workingfolder": ")" + workingFolder + R"("}, "build": {"projectid": ")" +
           kProject + R"(", "geometrypoolid": ")" + kPool +
           R"(", "buildparameters": {"unit": "mm", "tags": ["prod"], "rootstructuredocid": "root"}}})";
}

}  // namespace buildtest
