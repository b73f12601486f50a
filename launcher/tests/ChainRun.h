#pragma once
// The chain as a user runs it on the directory double and the tool's own document index: files
// converted into a project's pool, the index loaded with their documents under a root, the project
// built from it. Shared by the chain tests and the real-build fixture.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DirectoryLauncherFixture.h"
#include "generator/retrieval/tests/DocIndexServer.h"

namespace kxtest {

// doc without its id ("id" or "_id"), "type" and "ts": the members of an index document.
inline std::string membersOf(const kx::kxVariant::kxVariantMapImpl& doc) {
    kx::kxVariant::kxVariantMapImpl rest = doc;
    rest.erase("id");
    rest.erase("_id");
    rest.erase("type");
    rest.erase("ts");
    std::string text;
    kx::json::Json2Variant::Convert(kx::kxVariant(rest), text, false);
    return text.size() > 2 ? text.substr(1, text.size() - 2) : std::string();
}

class ChainRun : public DirectoryLauncher {
protected:
    using Map = kx::kxVariant::kxVariantMapImpl;

    static constexpr const char* kProject = "prj_3c5d7e9f0a1b2c3d4e5f60718293a4b5";
    static constexpr const char* kPool = "geom_3c5d7e9f0a1b2c3d4e5f60718293a4b5";
    static constexpr double kFileStep = 1000.0;  // millimetres between the files under the root

    // Creates the project and converts files into its pool, each job with jobMembers (JSON members)
    // added, and file i's job fileMembers[i] when given; the store of the project then holds each
    // result's structure and annotation documents, and only those. docs receives every result's
    // documents, tops each file's top structure.
    void convert(const std::vector<std::string>& files, const std::string& jobMembers,
                 const std::vector<std::string>& fileMembers = {}) {
        std::string jobs =
            R"({"system":{"workercount":2,"threadperworker":1,"maxrammb":2000,"tempfolder":"tmp",)"
            R"("geometrypoolid":")" +
            std::string(kPool) + "\"}}\n";
        for (size_t i = 0; i < files.size(); ++i) {
            jobs += "{\"uniqueid\":\"f" + std::to_string(i) + "\",\"file\":\"" + files[i] +
                    "\",\"convresult\":\"results/f" + std::to_string(i) + ".json\"" + jobMembers +
                    (i < fileMembers.size() ? fileMembers[i] : std::string()) + "}\n";
        }
        writeFile(work + "/jobs.ndjson", jobs);
        Result r = run({"generator", "canbuild", kProject, "nick", "--ifmissingcreatewithname", "Chain"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        r = run({"psconverter", "convert", "jobs.ndjson", "nick"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

        store = parseJsonMap(readFile(storePath()));
        std::set<std::string> structures, referenced;
        for (size_t i = 0; i < files.size(); ++i) {
            const Map result = parseJsonMap(readFile(work + "/results/f" + std::to_string(i) + ".json"));
            const kx::kxVariant* list = result.findPath("docs");
            ASSERT_TRUE(list != nullptr && list->isList()) << i;
            std::vector<std::string> ids;
            for (const kx::kxVariant& item : *list->toList()) {
                const Map& doc = *item.toMap();
                const std::string id = doc.at("id").toString(), type = doc.at("type").toString();
                docs.push_back({id, type, doc.count("ts") ? doc.at("ts").toInteger() : 1, membersOf(doc)});
                EXPECT_EQ(store.count(id), type == "structure" || type == "annotation" ? 1u : 0u)
                    << id << " " << type;
                if (type != "structure") continue;
                ids.push_back(id);
                structures.insert(id);
                if (const kx::kxVariant* children = doc.findPath("children")) {
                    for (const auto& child : *children->toMap())
                        referenced.insert(child.second.toMap()->at("ref").toString());
                }
            }
            for (const std::string& id : ids) {
                if (!referenced.count(id)) tops.push_back(id);
            }
        }
        EXPECT_EQ(store.size(), structures.size());
        ASSERT_EQ(tops.size(), files.size());
    }

    // The index: the converted documents, a root placing file i at (0, 1000 i, 0) and the project's
    // documents.
    void startIndex() {
        std::string rootChildren;
        for (size_t i = 0; i < tops.size(); ++i) {
            rootChildren += (i ? ", " : "") + std::string("\"f") + std::to_string(i) + "\": {\"ref\": \"" +
                            tops[i] + "\", \"translation\": [0, " + std::to_string(kFileStep * double(i)) +
                            ", 0]}";
        }
        docs.push_back({"root", "structure", 1, "\"children\": {" + rootChildren + "}"});
        docs.push_back({"com.vorlane:indexmapping", "projectdocument", 5, ""});
        docs.push_back({"com.vorlane:defaultsettings", "projectdocument", 6, ""});
        index.reset(new retrievaltest::DocIndexServer(docs));
        ASSERT_TRUE(index->ready()) << index->loadError();
        indexUrl = index->indexUrl().toDisplayableUrl();
    }

    // The project built in millimetres from the index's root by workers workers, with parameters
    // (JSON members) added to the build parameters.
    Result build(const std::string& parameters = R"("lowdeftrlcount": 0)", int workers = 2) {
        writeFile(work + "/job.json", R"({"system": {"workingfolder": ")" + work +
                                          R"(/build", "workercount": )" + std::to_string(workers) +
                                          R"(},)"
                                          R"( "build": {"projectid": ")" +
                                          std::string(kProject) + R"(", "geometrypoolid": ")" + kPool +
                                          R"(", "buildparameters": {"unit": "mm", "tags": ["prod"],)"
                                          R"( "rootstructuredocid": "root", )" +
                                          parameters + "}}}");
        return run({"generator", "build", "job.json", indexUrl, "nick"});
    }

    void TearDown() override {
        index.reset();
        DirectoryLauncher::TearDown();
    }

    std::string storePath() const { return directory->stateDir() + "/docstore/" + kProject + ".json"; }

    Map store;
    std::vector<retrievaltest::Doc> docs;
    std::vector<std::string> tops;
    std::unique_ptr<retrievaltest::DocIndexServer> index;
    std::string indexUrl;
};

}  // namespace kxtest
