#include "GeometricJobFixture.h"

#include <signal.h>

#include <cstring>
#include <set>

namespace kxtest {

namespace {

std::string base64Url(const std::string& text) {
    return kx::base64Encode(text.data(), text.size(), kx::Base64CharSet::UrlSafeUnpadded);
}

std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2) bytes += char(std::stoul(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string jsonText(const kx::kxVariant& value) {
    std::string text;
    kx::json::Json2Variant::Convert(value, text, false);
    return text;
}

std::string quoted(const std::string& text) { return jsonText(kx::kxVariant(text)); }

}  // namespace

void GeometricJobs::SetUp() {
    TaskwellLauncher::SetUp();
    build = realbuild::info();
    ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
    ASSERT_TRUE(realbuild::copyDirectoryState(directory->stateDir()));
    proxy.reset(new TestPeer("proxy/proxy_double.py",
                             {"--api-key", kProxyKey, "--pool-state", directory->stateDir()}));
    ASSERT_TRUE(proxy->isRunning()) << proxy->startError();

    // The real plug-in beside libTaskwell: no plug-in folder; its shader catalogs installed.
    ASSERT_EQ(std::system((std::string(KX_JOBRENDERER_INSTALL_SCRIPT) + " > /dev/null").c_str()), 0);
    Map timings;
    for (const auto& entry : std::vector<std::pair<const char*, int64_t>>{{"registrationlimitms", 1500},
                                                                          {"registrationretryms", 300},
                                                                          {"watchintervalms", 200},
                                                                          {"heartbeatintervalms", 1000},
                                                                          {"pickintervalms", 300}})
        timings[entry.first] = kx::kxVariant(entry.second);
    Map extra;
    extra["schedulertimings"] = kx::kxVariant(timings);
    writeTaskwellSettings(extra);
    Map conf = parseJsonMap(readFile(userConf));
    conf["taskwell"].editMap()->erase("rendererpluginfolder");
    std::string text;
    ASSERT_TRUE(kx::json::Json2Variant::Convert(conf, text, true));
    writeFile(userConf, text);
    tmp = root + "/jobs";
    ::mkdir(tmp.c_str(), 0700);

    std::string error;
    ASSERT_TRUE(
        kx::kxDirUtils::ReadFileUtf8(realbuild::jobCacheFolder() + "/confandstaticinfo.json", text, error));
    kx::kxVariant config;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
    const kx::kxVariant* properties = config.isMap() ? config.toMap()->findPath("buildproperties") : nullptr;
    ASSERT_TRUE(properties != nullptr && properties->isMap());
    buildProperties = *properties->toMap();
    readBuildTables();
    writeDataSession("ds1", "", "");
}

void GeometricJobs::readBuildTables() {
    kx::pg::kxPgConnection connection;
    ASSERT_TRUE(connection.open(realbuild::connectionInfo(build))) << connection.getErrorText();
    const auto query = [&](const std::string& sql) {
        std::vector<Row> rows;
        EXPECT_TRUE(connection.query(sql, rows)) << connection.getErrorText() << "\n" << sql;
        return rows;
    };
    // Part metadata documents by part, from the anchors.
    std::map<uint32_t, std::vector<std::string>> partDocuments;
    std::set<std::string> documentIds;
    for (const Row& row : query(R"(SELECT a.partid, d.docname FROM "Metadata"."AnchorsPartMdDocId" a
            JOIN "Metadata"."JsonMetadataDocuments" d ON d.docid = a.partmddocid ORDER BY a.partid, d.docid)")) {
        partDocuments[uint32_t(std::stoul(row.at(0).value_or("0")))].push_back(row.at(1).value_or(""));
        documentIds.insert(row.at(1).value_or(""));
    }
    // Parents before children: by depth.
    kx::kxVariant::kxVariantListImpl records;
    for (const Row& row : query(R"(SELECT p.instanceid, p.parentinstanceid, p.partid, p.linkid,
            COALESCE(l.geometryinstanceid, 0), l.instanceid IS NOT NULL, encode(x.xform, 'hex')
            FROM "Metadata"."PartInstances" p LEFT JOIN "Metadata"."PartInstancesLeaves" l ON l.instanceid = p.instanceid
            LEFT JOIN "Metadata"."XForms" x ON x.xformid = p.xformid ORDER BY p.depth, p.instanceid)")) {
        BuildHierarchy::Instance instance;
        instance.instance = uint32_t(std::stoul(row.at(0).value_or("0")));
        instance.parent = uint32_t(std::stoul(row.at(1).value_or("0")));
        instance.part = uint32_t(std::stoul(row.at(2).value_or("0")));
        instance.geometry = int32_t(std::stol(row.at(4).value_or("0")));
        instance.leaf = row.at(5).value_or("f") == "t";
        hierarchy.instances.push_back(instance);
        Map record;
        record["instance"] = kx::kxVariant(int64_t(instance.instance));
        record["parent"] = kx::kxVariant(int64_t(instance.parent));
        record["part"] = kx::kxVariant(int64_t(instance.part));
        record["link"] = kx::kxVariant(int64_t(std::stol(row.at(3).value_or("0"))));
        record["geometry"] = kx::kxVariant(int64_t(instance.geometry));
        record["leaf"] = kx::kxVariant(instance.leaf);
        // The placement record as the build stores it: a flag byte and its binary32 values.
        const std::string placement = bytesOf(row.at(6).value_or("00"));
        if (!placement.empty()) {
            record["placementflags"] = kx::kxVariant(int64_t(uint8_t(placement[0])));
            kx::kxVariant::kxVariantListImpl values;
            for (size_t at = 1; at + 4 <= placement.size(); at += 4) {
                float value = 0;
                std::memcpy(&value, placement.data() + at, 4);
                values.push_back(kx::kxVariant(double(value)));
            }
            record["placement"] = kx::kxVariant(values);
        }
        kx::kxVariant::kxVariantListImpl documents;
        for (const std::string& id : partDocuments[instance.part]) documents.push_back(kx::kxVariant(id));
        record["partmetadata"] = kx::kxVariant(documents);
        records.push_back(kx::kxVariant(record));
    }
    hierarchyRecords = jsonText(kx::kxVariant(records));
    for (const Row& row : query(R"(SELECT geom_id, source_model_build_id FROM "Skimwave"."Geometries")"))
        hierarchy.sourceModelOfGeometry[uint32_t(std::stoul(row.at(0).value_or("0")))] =
            uint32_t(std::stoul(row.at(1).value_or("0")));
    for (const Row& row : query(R"(SELECT source_model_build_id, icount FROM "Skimwave"."SourceModels")"))
        hierarchy.trianglesOfSourceModel[uint32_t(std::stoul(row.at(0).value_or("0")))] =
            std::stoull(row.at(1).value_or("0")) / 3;

    // The documents from the project's store, in the data session's form.
    const Map store =
        parseJsonMap(readFile(realbuild::directoryState() + "/docstore/" + build.project + ".json"));
    Map documents;
    for (const std::string& id : documentIds) {
        const auto found = store.find(id);
        if (found == store.end() || !found->second.isMap()) continue;
        const Map content = parseJsonMap(found->second.toMap()->textAt("content"));
        Map document;
        document["id"] = kx::kxVariant(id);
        document["type"] = kx::kxVariant(content.textAt("type"));
        const auto metadata = content.find("metadata");
        document["metadata"] = metadata != content.end() ? metadata->second : kx::kxVariant(Map());
        if (metadata != content.end() && metadata->second.isMap()) {
            for (const auto& [part, ids] : partDocuments) {
                if (!ids.empty() && ids.front() == id && metadata->second.toMap()->count("Name") != 0)
                    hierarchy.partNames[part] = metadata->second.toMap()->at("Name").toString();
            }
        }
        documents[id] = kx::kxVariant(document);
    }
    documentsJson = jsonText(kx::kxVariant(documents));
}

void GeometricJobs::writeDataSession(const std::string& session, const std::string& hierarchyFault,
                                     const std::string& documentsFault) {
    const std::string folder = proxy->stateDir() + "/datasessions/" + session;
    kx::kxDirUtils::MkpathUtf8(folder);
    writeFile(folder + "/hierarchy.json",
              "{\"records\": " + hierarchyRecords +
                  (hierarchyFault.empty() ? "" : ", \"fault\": " + hierarchyFault) + "}");
    writeFile(folder + "/documents.json",
              "{\"documents\": " + documentsJson +
                  (documentsFault.empty() ? "" : ", \"fault\": " + documentsFault) + "}");
}

void GeometricJobs::startSolver() {
    solverOut = root + "/solver.out";
    solverPid = start({"taskwell", "solver", "nick", tmp, "--maxcpu", "2", "--maxmemorymb", "2048",
                       "--jobtypes", "export3d"},
                      solverOut);
}

void GeometricJobs::stopSolver() {
    if (solverPid > 0) finish(solverPid, SIGTERM);
    solverPid = -1;
}

std::string GeometricJobs::jobInfo(const std::string& session) {
    if (sealed.empty()) {
        const std::string keyHex =
            shellOutput("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:" + kTaskwellPassPhrase +
                        " -kdfopt salt:jobsalt" + kTaskwellSaltSuffix +
                        " -kdfopt iter:400000 PBKDF2 | tr -d ':\\n' | tr A-F a-f");
        std::string hexKey;
        for (unsigned char c : std::string(kProxyKey)) {
            char two[3];
            std::snprintf(two, sizeof(two), "%02x", c);
            hexKey += two;
        }
        sealed = shellOutput(std::string(KX_PYTHON3) + " " + KX_TASKWELL_SEAL_SCRIPT + " " + keyHex + " " +
                             hexKey);
    }
    Map claims;
    claims["geometrypoolid"] = kx::kxVariant(build.pool);
    claims["buildid"] = kx::kxVariant(build.build);
    claims["builddatagrantedrightsid"] = kx::kxVariant(build.rights);
    const std::string token = base64Url("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + "." +
                              base64Url(jsonText(kx::kxVariant(claims))) + ".c2ln";
    return "{\"type\": \"export3d\", \"datasession\": {\"datasessionid\": " + quoted(session) +
           ", \"datasessiontoken\": \"" + token + "\", \"proxybackendurl\": \"" + proxy->baseUrl() +
           "/proxy\", \"proxyapikeyciphered\": \"" + sealed +
           "\", \"salt\": \"jobsalt\", \"buildproperties\": " + jsonText(kx::kxVariant(buildProperties)) +
           "}}";
}

bool GeometricJobs::runJob(const std::string& id, const std::string& payload, int timeoutMs) {
    return runJobOn(id, "ds1", payload, timeoutMs);
}

bool GeometricJobs::runJobOn(const std::string& id, const std::string& session, const std::string& payload,
                             int timeoutMs) {
    const bool queued = post("/_control/taskwell/queue",
                             "{\"jobid\": \"" + id +
                                 "\", \"type\": \"export3d\", \"cpucount\": 1, \"maxmemorymb\": 1024, "
                                 "\"maxtimesec\": 120, \"jobinfo\": " +
                                 jobInfo(session) + ", \"jobdata\": " + quoted(payload) + "}");
    if (!queued) return false;
    if (solverPid <= 0) startSolver();
    return waitFor([&] { return kx::kxDirUtils::FileExistsUtf8(jobFile(id, "result/finalize-1.json")); },
                   timeoutMs);
}

kx::kxVariant::kxVariantMapImpl GeometricJobs::finalization(const std::string& id) const {
    return parseJsonMap(readFile(jobFile(id, "result/finalize-1.json")));
}

std::string GeometricJobs::unpackResult(const std::string& id) const {
    const std::string folder = root + "/unpacked/" + id;
    kx::kxDirUtils::MkpathUtf8(folder);
    shellOutput("cd '" + folder + "' && unzip -q -o '" + jobFile(id, "result/jobresultdata") + "' 2>&1");
    return folder;
}

}  // namespace kxtest
