// The whole chain as a user runs it: CAD and mesh files converted into a project's geometry pool on
// the directory double, their documents in the document index, synchronised into the project's
// store, the project built from them, and the stored build packed and checked.
#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "DirectoryLauncherFixture.h"
#include "generator/retrieval/tests/DocIndexServer.h"
#include "kxCadFixtures.h"

namespace {

using kxtest::contains;
using kxtest::Result;
using kxtest::writeFile;
using Map = kx::kxVariant::kxVariantMapImpl;

const std::string kProject = "prj_3c5d7e9f0a1b2c3d4e5f60718293a4b5";
const std::string kPool = "geom_3c5d7e9f0a1b2c3d4e5f60718293a4b5";

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

// doc without its id ("id" or "_id"), "type" and "ts": the members of an index document.
std::string membersOf(const Map& doc) {
    Map rest = doc;
    rest.erase("id");
    rest.erase("_id");
    rest.erase("type");
    rest.erase("ts");
    std::string text;
    kx::json::Json2Variant::Convert(kx::kxVariant(rest), text, false);
    return text.size() > 2 ? text.substr(1, text.size() - 2) : std::string();
}

class Chain : public kxtest::DirectoryLauncher {};

TEST_F(Chain, ConvertedFilesAreSynchronisedBuiltPackedAndChecked) {
    // Conversion: a STEP assembly of two parts (two instances each) and two mesh files.
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(work + "/assembly.step", kx::testsupport::CadFormat::Step,
                                                  2, 2, error))
        << error;
    const std::vector<std::string> files = {work + "/assembly.step", "/usr/share/assimp/models/OBJ/box.obj",
                                            "/usr/share/assimp/models/STL/Spider_ascii.stl"};
    std::string jobs = R"({"system":{"workercount":2,"threadperworker":1,"maxrammb":2000,"tempfolder":"tmp",)"
                       R"("geometrypoolid":")" +
                       kPool + "\"}}\n";
    for (size_t i = 0; i < files.size(); ++i) {
        jobs += "{\"uniqueid\":\"f" + std::to_string(i) + "\",\"file\":\"" + files[i] +
                "\",\"convresult\":\"results/f" + std::to_string(i) + ".json\"}\n";
    }
    writeFile(work + "/jobs.ndjson", jobs);
    Result r = run({"generator", "canbuild", kProject, "nick", "--ifmissingcreatewithname", "Chain"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = run({"psconverter", "convert", "jobs.ndjson", "nick"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    // The store of the pool's project holds each result's structure documents, and only those.
    const std::string storePath = directory->stateDir() + "/docstore/" + kProject + ".json";
    const Map store = kxtest::parseJsonMap(kxtest::readFile(storePath));
    std::vector<retrievaltest::Doc> docs;
    std::set<std::string> structures, referenced;
    std::vector<std::string> tops;
    for (size_t i = 0; i < files.size(); ++i) {
        const Map result =
            kxtest::parseJsonMap(kxtest::readFile(work + "/results/f" + std::to_string(i) + ".json"));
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

    // The index: the converted documents, a root over the three files and the project's documents.
    std::string rootChildren;
    for (size_t i = 0; i < tops.size(); ++i) {
        rootChildren += (i ? ", " : "") + std::string("\"f") + std::to_string(i) + "\": {\"ref\": \"" +
                        tops[i] + "\", \"translation\": [0, " + std::to_string(1000 * i) + ", 0]}";
    }
    docs.push_back({"root", "structure", 1, "\"children\": {" + rootChildren + "}"});
    docs.push_back({"com.vorlane:indexmapping", "projectdocument", 5, ""});
    docs.push_back({"com.vorlane:defaultsettings", "projectdocument", 6, ""});
    retrievaltest::DocIndexServer index(docs);
    ASSERT_TRUE(index.ready()) << index.loadError();
    const std::string indexUrl = index.indexUrl().toDisplayableUrl();

    // The synchronisation refreshes every listed document from the index.
    r = run({"generator", "syncmetadata", indexUrl, "nick", kProject, "-w", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const Map synced = kxtest::parseJsonMap(kxtest::readFile(storePath));
    EXPECT_EQ(synced.size(), store.size());
    for (const retrievaltest::Doc& doc : docs) {
        if (!synced.count(doc.id)) continue;
        Map content = kxtest::parseJsonMap(synced.at(doc.id).toMap()->at("content").toString());
        EXPECT_EQ(membersOf(content), doc.members) << doc.id;
    }

    // The build: every source model of the pool is instantiated (the assembly's two twice).
    const size_t models =
        entriesOf(directory->stateDir() + "/geometrypool/" + kPool + "/sourcemodels").size();
    ASSERT_GE(models, 4u);
    writeFile(work + "/job.json", R"({"system": {"workingfolder": ")" + work +
                                      R"(/build", "workercount": 2},)"
                                      R"( "build": {"projectid": ")" +
                                      kProject + R"(", "geometrypoolid": ")" + kPool +
                                      R"(", "buildparameters": {"unit": "mm", "tags": ["prod"],)"
                                      R"( "rootstructuredocid": "root", "lowdeftrlcount": 0}}})");
    r = run({"generator", "build", "job.json", indexUrl, "nick"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Found " + std::to_string(models + 2) + " geometric instances from " +
                                            std::to_string(models) + " source models"))
        << r.out << r.err;
    const std::vector<std::string> builds = entriesOf(directory->stateDir() + "/builds");
    ASSERT_EQ(builds.size(), 1u);
    const std::string buildFolder = directory->stateDir() + "/builds/" + builds[0];
    EXPECT_EQ(kxtest::parseJsonMap(kxtest::readFile(buildFolder + "/status.json")).at("state").toString(),
              "succeeded");
    EXPECT_FALSE(entriesOf(buildFolder + "/staticfiles").empty());

    // The stored build packed and checked.
    r = run({"zelvorix", "dump", work + "/build.zelvorix", "-", "nick", builds[0]}, "chain pass phrase\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = run({"zelvorix", "checkintegrity", work + "/build.zelvorix"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Zelvorix integrity check: OK")) << r.out << r.err;
}

}  // namespace
