/*
 * Reads a build's part hierarchy from its database and its metadata documents from a JSON file,
 * and turns both into JSON texts plus a BuildHierarchy to check results against.
 * readBuildDataSession first maps parts to document ids, because the instance records list those
 * ids. It then reads the instances, geometries and source models, and finally looks up the
 * collected ids in the document file. jsonText and bytesOf are its helpers for output text and for
 * hex columns.
 */
#pragma once
// A build's data session as the proxy double serves it, from the build's restored database (read
// with libpq) and its project's document store: the part-instance hierarchy records (parents first,
// the placement records as stored) and the part metadata documents they name. Shared by the job
// tests and the demo's sample program.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxPgDatabase/kxPgConnection.h"

namespace kxtest {

// What the hierarchy records say, for the checks.
struct BuildHierarchy {
    // One row of the instance query. A null parent or part is stored as 0, and so is geometry when
    // the instance has no leaf row.
    struct Instance {
        uint32_t instance = 0, parent = 0, part = 0;
        int32_t geometry = 0;
        bool leaf = false;
    };
    std::vector<Instance> instances;            // parents first
    std::map<uint32_t, std::string> partNames;  // "Name" of the part's first metadata document
    // Geometry id to source model build id. Together with trianglesOfSourceModel it leads from an
    // instance's geometry to its triangle count.
    std::map<uint32_t, uint32_t> sourceModelOfGeometry;
    std::map<uint32_t, uint64_t> trianglesOfSourceModel;
};

namespace datasession {

using Map = kx::kxVariant::kxVariantMapImpl;
using Row = kx::pg::kxPgConnection::Row;

inline std::string jsonText(const kx::kxVariant& value) {
    std::string text;
    kx::json::Json2Variant::Convert(value, text, false);
    return text;
}

// Two hex digits make one byte: "00ff" gives the bytes 0 and 255. A last odd digit is ignored, and
// text that does not start with a hex digit makes std::stoul throw.
inline std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2) bytes += char(std::stoul(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// hierarchyRecords and documents: the JSON texts of the double's "records" and "documents".
inline bool readBuildDataSession(const std::string& conninfo, const std::string& documentStorePath,
                                 std::string& hierarchyRecords, std::string& documentsJson,
                                 BuildHierarchy& hierarchy, std::string& error) {
    kx::pg::kxPgConnection connection;
    if (!connection.open(conninfo)) {
        error = connection.getErrorText();
        return false;
    }
    bool ok = true;
    // On failure the error text and the SQL are kept and ok turns false for the final return. The
    // loops over the result then simply have no rows.
    const auto query = [&](const std::string& sql) {
        std::vector<Row> rows;
        if (!connection.query(sql, rows)) {
            error = connection.getErrorText() + "\n" + sql;
            ok = false;
        }
        return rows;
    };
    // Part metadata documents by part, from the anchors.
    std::map<uint32_t, std::vector<std::string>> partDocuments;
    std::set<std::string> documentIds;
    // The order by document id fixes which document comes first for a part, and that first one
    // supplies the part's name further down.
    for (const Row& row : query(R"(SELECT a.partid, d.docname FROM "Metadata"."AnchorsPartMdDocId" a
            JOIN "Metadata"."JsonMetadataDocuments" d ON d.docid = a.partmddocid ORDER BY a.partid, d.docid)")) {
        partDocuments[uint32_t(std::stoul(row.at(0).value_or("0")))].push_back(row.at(1).value_or(""));
        documentIds.insert(row.at(1).value_or(""));
    }
    // Parents before children: by depth.
    kx::kxVariant::kxVariantListImpl records;
    // Sorting by depth puts a parent ahead of its children, and the instance id settles the order
    // within a depth. The left joins keep instances that have no leaf row or no placement.
    for (const Row& row : query(R"(SELECT p.instanceid, p.parentinstanceid, p.partid, p.linkid,
            COALESCE(l.geometryinstanceid, 0), l.instanceid IS NOT NULL, encode(x.xform, 'hex')
            FROM "Metadata"."PartInstances" p LEFT JOIN "Metadata"."PartInstancesLeaves" l ON l.instanceid = p.instanceid
            LEFT JOIN "Metadata"."XForms" x ON x.xformid = p.xformid ORDER BY p.depth, p.instanceid)")) {
        BuildHierarchy::Instance instance;
        instance.instance = uint32_t(std::stoul(row.at(0).value_or("0")));
        instance.parent = uint32_t(std::stoul(row.at(1).value_or("0")));
        instance.part = uint32_t(std::stoul(row.at(2).value_or("0")));
        instance.geometry = int32_t(std::stol(row.at(4).value_or("0")));
        // PostgreSQL sends a boolean as the text "t" or "f". The value tells whether a leaf row
        // exists, whatever its geometry id is.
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
        // An instance without a stored placement falls back to "00", which gives flag 0 and an
        // empty value list.
        if (!placement.empty()) {
            record["placementflags"] = kx::kxVariant(int64_t(uint8_t(placement[0])));
            kx::kxVariant::kxVariantListImpl values;
            // Values start after the flag byte: a record of 49 bytes holds 12 of them, the last at
            // offset 45. Fewer than 4 trailing bytes are dropped. The copy through memcpy is
            // needed because these offsets are not aligned for a float.
            for (size_t at = 1; at + 4 <= placement.size(); at += 4) {
                float value = 0;
                std::memcpy(&value, placement.data() + at, 4);
                values.push_back(kx::kxVariant(double(value)));
            }
            record["placement"] = kx::kxVariant(values);
        }
        kx::kxVariant::kxVariantListImpl documents;
        // The lookup adds an empty list for a part without documents, so partDocuments can hold
        // empty lists from here on.
        for (const std::string& id : partDocuments[instance.part]) documents.push_back(kx::kxVariant(id));
        record["partmetadata"] = kx::kxVariant(documents);
        records.push_back(kx::kxVariant(record));
    }
    hierarchyRecords = jsonText(kx::kxVariant(records));
    for (const Row& row : query(R"(SELECT geom_id, source_model_build_id FROM "Skimwave"."Geometries")"))
        hierarchy.sourceModelOfGeometry[uint32_t(std::stoul(row.at(0).value_or("0")))] =
            uint32_t(std::stoul(row.at(1).value_or("0")));
    // Three indices make one triangle, so an icount of 36 is stored as 12 triangles.
    for (const Row& row : query(R"(SELECT source_model_build_id, icount FROM "Skimwave"."SourceModels")"))
        hierarchy.trianglesOfSourceModel[uint32_t(std::stoul(row.at(0).value_or("0")))] =
            std::stoull(row.at(1).value_or("0")) / 3;

    // The documents from the project's store, in the data session's form.
    std::ifstream storeFile(documentStorePath, std::ios::binary);
    std::ostringstream storeText;
    storeText << storeFile.rdbuf();
    kx::kxVariant storeValue;
    // A file that cannot be opened leaves the text empty, which is no JSON object, so it ends here
    // too.
    if (!kx::json::Json2Variant::LoadFromString(storeText.str(), storeValue, error) || !storeValue.isMap()) {
        error = "the document store " + documentStorePath + " is not a JSON object " + error;
        return false;
    }
    const Map& store = *storeValue.toMap();
    Map documents;
    for (const std::string& id : documentIds) {
        const auto found = store.find(id);
        // A document absent from the store is left out of the result, although the instance
        // records still name its id.
        if (found == store.end() || !found->second.isMap()) continue;
        kx::kxVariant contentValue;
        std::string contentError;
        // The content field is itself JSON text inside the store's JSON, hence the second parse.
        // Its error goes to a local string, so a skipped document does not change the caller's
        // error.
        if (!kx::json::Json2Variant::LoadFromString(found->second.toMap()->textAt("content"), contentValue,
                                                    contentError) ||
            !contentValue.isMap())
            continue;
        const Map& content = *contentValue.toMap();
        Map document;
        document["id"] = kx::kxVariant(id);
        document["type"] = kx::kxVariant(content.textAt("type"));
        const auto metadata = content.find("metadata");
        document["metadata"] = metadata != content.end() ? metadata->second : kx::kxVariant(Map());
        if (metadata != content.end() && metadata->second.isMap()) {
            // Several parts may share a document, so all of them are checked. A part takes its
            // name only from the first id in its list: with documents 4 and 7, the Name in 7 is
            // ignored even if 4 has none. The test for an empty list protects front().
            for (const auto& [part, ids] : partDocuments) {
                if (!ids.empty() && ids.front() == id && metadata->second.toMap()->count("Name") != 0)
                    hierarchy.partNames[part] = metadata->second.toMap()->at("Name").toString();
            }
        }
        documents[id] = kx::kxVariant(document);
    }
    documentsJson = jsonText(kx::kxVariant(documents));
    // False here means that at least one query failed, even though both texts have been written.
    return ok;
}

}  // namespace datasession
}  // namespace kxtest
