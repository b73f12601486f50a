// The real-build fixture's project built again, by one worker and twice by eight: the files a job
// or a viewer reads are the same whatever the worker count and the timing of the download workers.
// Under a transformation tolerance, which instances one instance class or one geometry instance
// stands for follows the order in which the workers meet them: what depends on that choice is
// checked against the instances' own placements instead, and everything else stays the same.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChainRun.h"
#include "kxGeometricDbTables.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxRealBuild.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace {

namespace fs = std::filesystem;
using kxtest::readFile;
using kxtest::Result;

// The documents of an "_index" body: each a header line then its body line.
std::vector<retrievaltest::Doc> parseDocuments(const std::string& ndjson) {
    std::vector<retrievaltest::Doc> docs;
    std::istringstream in(ndjson);
    std::string header, body;
    while (std::getline(in, header) && std::getline(in, body)) {
        kx::kxVariant::kxVariantMapImpl head = kxtest::parseJsonMap(header);
        const kx::kxVariant::kxVariantMapImpl doc = kxtest::parseJsonMap(body);
        docs.push_back(
            {head["id"].toString(), head["type"].toString(), head["ts"].toInteger(), kxtest::membersOf(doc)});
    }
    return docs;
}

// Where a and b first differ, line by line.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    for (size_t line = 1;; ++line) {
        const bool ga = bool(std::getline(ia, la)), gb = bool(std::getline(ib, lb));
        if (!ga && !gb) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        if (ga != gb || la != lb) {
            return "line " + std::to_string(line) + ":\n  " + (ga ? la.substr(0, 400) : "(end)") + "\n  " +
                   (gb ? lb.substr(0, 400) : "(end)");
        }
    }
}

// What differs between two builds of one project by nature or by the order in which their workers
// reach a step, made the same: the build's identity and date go; the material build ids (handed out
// as the download jobs reach their materials) and the transformation ids (as the instancing workers
// meet the placements) become the rank of the material's or the placement's bytes.
const char* const kCanonicalIds[] = {
    R"(UPDATE "Skimwave"."BuildProperties" SET jsondata = (jsondata::jsonb - 'buildid' - 'generationdate')::json)",
    R"(CREATE TEMP TABLE material_rank AS SELECT material_build_id AS old,
         (row_number() OVER (ORDER BY material_data))::int AS rank FROM "Skimwave"."Materials")",
    R"(UPDATE "Skimwave"."Materials" t SET material_build_id = -r.rank FROM material_rank r
         WHERE t.material_build_id = r.old)",
    R"(UPDATE "Skimwave"."Materials" SET material_build_id = -material_build_id)",
    R"(UPDATE "Skimwave"."SourceModelsMaterials" s SET materials = ARRAY(SELECT r.rank FROM
         unnest(s.materials) WITH ORDINALITY u(id, n) JOIN material_rank r ON r.old = u.id ORDER BY u.n))",
    R"(CREATE TEMP TABLE xform_rank AS SELECT xformid AS old,
         (row_number() OVER (ORDER BY xform))::int AS rank FROM "Metadata"."XForms")",
    R"(UPDATE "Metadata"."XForms" t SET xformid = -r.rank FROM xform_rank r WHERE t.xformid = r.old)",
    R"(UPDATE "Metadata"."XForms" SET xformid = -xformid)",
    R"(UPDATE "Metadata"."PartInstancesLeaves" t SET xformid = r.rank FROM xform_rank r WHERE t.xformid = r.old)",
    R"(UPDATE "Metadata"."PartInstancesNodes" t SET xformid = r.rank FROM xform_rank r WHERE t.xformid = r.old)",
};

// The job files' example tolerance, in the build's millimetres and degrees.
constexpr double kTranslationTolerance = 0.01;
constexpr double kRotationTolerance = 0.01;
constexpr const char* kTolerance = R"("xformtolerance": {"translation": 0.01, "rotation": 0.01})";
// What the single-precision arithmetic of a build and of the placements below may add: the
// translation in millimetres (half a float step at 4 m, summed over the axes), the cosine of an angle.
constexpr double kTranslationSlack = 5e-4;
constexpr double kCosineSlack = 3e-7;

// What a tolerance leaves to the order in which the workers meet the placements, cleared once the
// checks have read it: the instance classes and geometry instances of the part instances and the
// status bits that follow from them (0x0200 merged within the tolerance; 0x1000 and 0x2000
// represented in the low-definition models, which take the geometry instances of a source model up
// to its first "rs complex" one in placement order), the geometry lists of the restriction groups and
// the geometries themselves with the box around them all ("fullaabb" of the build properties).
const char* const kClassChoice[] = {
    R"(UPDATE "Skimwave"."BuildProperties" SET jsondata = (jsondata::jsonb - 'fullaabb')::json)",
    R"(UPDATE "Metadata"."PartInstancesLeaves" SET instanceclassid = 0, geometryinstanceid = 0,
         statusbitfield = statusbitfield & ~12800)",
    R"(UPDATE "Metadata"."PartInstancesNodes" SET instanceclassid = 0, geometryinstanceid = 0,
         statusbitfield = statusbitfield & ~12800)",
    R"(UPDATE "Metadata"."RestrictionGroups" SET geomidmixarray = '{}')",
    R"(DELETE FROM "Skimwave"."Geometries")",
};

// A placement: the matrix row by row (the scale applied), then the translation.
struct Placement {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double t[3] = {0, 0, 0};
};

Placement compose(const Placement& parent, const Placement& child) {
    Placement out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out.m[3 * r + c] = parent.m[3 * r] * child.m[c] + parent.m[3 * r + 1] * child.m[3 + c] +
                               parent.m[3 * r + 2] * child.m[6 + c];
        }
        out.t[r] = parent.m[3 * r] * child.t[0] + parent.m[3 * r + 1] * child.t[1] +
                   parent.m[3 * r + 2] * child.t[2] + parent.t[r];
    }
    return out;
}

double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// The smallest cosine between corresponding columns of the two matrices.
double columnCosine(const Placement& a, const Placement& b) {
    double smallest = 1.0;
    for (int c = 0; c < 3; ++c) {
        double dot = 0, la = 0, lb = 0;
        for (int r = 0; r < 3; ++r) {
            dot += a.m[3 * r + c] * b.m[3 * r + c];
            la += a.m[3 * r + c] * a.m[3 * r + c];
            lb += b.m[3 * r + c] * b.m[3 * r + c];
        }
        smallest = std::min(smallest, dot / std::sqrt(la * lb));
    }
    return smallest;
}

// An "XForms" encoding: a flags byte (0x01 translation, 0x02 rotation, 0x04 scale, 0x08 full
// matrix, 0x80 world), then floats: with 0x08 the translation and the matrix row by row; otherwise
// the translation, the unit quaternion w, x, y, z and the scale, each when flagged.
bool decodeXForm(const std::string& bytes, Placement& out, bool& world) {
    if (bytes.empty()) return false;
    const auto flags = static_cast<uint8_t>(bytes[0]);
    world = (flags & 0x80) != 0;
    std::vector<double> f;
    for (size_t at = 1; at + 4 <= bytes.size(); at += 4) {
        float v;
        std::memcpy(&v, bytes.data() + at, 4);
        f.push_back(v);
    }
    const size_t expected =
        (flags & 0x08) ? 12 : 3 * !!(flags & 0x01) + 4 * !!(flags & 0x02) + 3 * !!(flags & 0x04);
    if (f.size() != expected || bytes.size() != 1 + 4 * expected) return false;
    size_t k = 0;
    if (flags & 0x08) {
        std::copy(f.begin(), f.begin() + 3, out.t);
        std::copy(f.begin() + 3, f.end(), out.m);
        return true;
    }
    if (flags & 0x01) {
        std::copy(f.begin(), f.begin() + 3, out.t);
        k = 3;
    }
    if (flags & 0x02) {
        const double n =
            std::sqrt(f[k] * f[k] + f[k + 1] * f[k + 1] + f[k + 2] * f[k + 2] + f[k + 3] * f[k + 3]);
        const double w = f[k] / n, x = f[k + 1] / n, y = f[k + 2] / n, z = f[k + 3] / n;
        const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                             2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                             2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
        std::copy(r, r + 9, out.m);
        k += 4;
    }
    if (flags & 0x04) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) out.m[3 * r + c] *= f[k + size_t(c)];
    }
    return true;
}

// A part instance as "Metadata"."PartInstancesLeaves" and "PartInstancesNodes" give it.
struct Instance {
    uint32_t id = 0, parent = 0, part = 0, xform = 0, instanceClass = 0, geometry = 0;
    bool leaf = false;
};

// "visiblers.bin.br" inflated: version 4, N, N offsets, M, M list words, N boxes of six floats.
struct Visiblers {
    std::vector<std::vector<uint32_t>> lists;
    std::vector<std::array<float, 6>> boxes;
};

bool decodeVisiblers(const std::string& bytes, Visiblers& out) {
    const auto word = [&bytes](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    if (bytes.size() < 12 || word(0) != 4) return false;
    const uint64_t n = word(4);
    if (bytes.size() < 12 + 4 * n) return false;
    const uint64_t m = word(8 + 4 * n);
    if (bytes.size() != 12 + 28 * n + 4 * m) return false;
    const size_t lists = 12 + 4 * n, boxes = lists + 4 * m;
    for (uint64_t v = 0; v < n; ++v) {
        const uint64_t offset = word(8 + 4 * v);
        if (offset >= m || offset + 1 + word(lists + 4 * offset) > m) return false;
        std::vector<uint32_t> list;
        for (uint32_t i = 0; i < word(lists + 4 * offset); ++i)
            list.push_back(word(lists + 4 * (offset + 1 + i)));
        out.lists.push_back(list);
        std::array<float, 6> box;
        std::memcpy(box.data(), bytes.data() + boxes + 24 * v, 24);
        out.boxes.push_back(box);
    }
    return true;
}

// What the checks of one build under the tolerance find, for the comparison between builds.
struct ToleranceFacts {
    std::map<uint32_t, uint32_t> sourceModelOfPart;  // part id -> source-model build id of its geometry
    size_t geometries = 0;
    size_t distinctPlacements = 0;  // of the leaves with geometry, per source model
};

class RealBuildRepeated : public kxtest::ChainRun {
protected:
    void SetUp() override {
        ChainRun::SetUp();
        ASSERT_TRUE(kxtest::realbuild::info().loaded) << "the real-build fixture did not run";
        ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(directory->stateDir()));
        for (const auto& entry : fs::directory_iterator(directory->stateDir() + "/builds"))
            seen.insert(entry.path().filename().string());
        docs = parseDocuments(readFile(kxtest::realbuild::documentsPath()));
        ASSERT_FALSE(docs.empty());
        index.reset(new retrievaltest::DocIndexServer(docs));
        ASSERT_TRUE(index->ready()) << index->loadError();
        indexUrl = index->indexUrl().toDisplayableUrl();
    }

    // One build: the files compared byte for byte (the database as its tables listed), and what the
    // checks under a tolerance read before kClassChoice clears it.
    struct Built {
        std::map<std::string, std::string> files;
        std::vector<Instance> instances;
        std::map<uint32_t, std::string> xforms;  // encoding by xform id
        zq::zqGeometricDbTables tables;          // geometries by id
        std::string visiblers;                   // "visiblers.bin.br" inflated
        Map statistics;                          // "generation_statistics_json"
        std::vector<double> fullBox;             // "fullaabb": minimum x, maximum x, minimum y, ...
    };

    // The project built by workers workers: its uploaded static files as they are, its database
    // restored and listed table by table (rows sorted), and the geometry tables a job reads.
    void buildWith(int workers, std::map<std::string, std::string>& files) {
        Built built;
        ASSERT_NO_FATAL_FAILURE(buildWith(kxtest::realbuild::kBuildParameters, workers, false, built));
        files = built.files;
    }

    // The same with parameters (JSON members of the build parameters); with classChoice, the
    // database is listed once what kClassChoice clears has been read.
    void buildWith(const std::string& parameters, int workers, bool classChoice, Built& out) {
        const Result r = build(parameters, workers);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string id;
        for (const auto& entry : fs::directory_iterator(directory->stateDir() + "/builds")) {
            const std::string name = entry.path().filename().string();
            if (seen.insert(name).second) id = name;
        }
        ASSERT_FALSE(id.empty());
        std::map<std::string, std::string>& files = out.files;
        const std::string uploaded = directory->stateDir() + "/builds/" + id + "/staticfiles/";
        for (const char* name : {"visiblers.bin.br", "ld_static.bin.br", "ld_dynamic.bin.br"}) {
            files[name] = readFile(uploaded + name);
            ASSERT_FALSE(files[name].empty()) << name;
        }
        kxtest::ScratchDatabase db;
        ASSERT_TRUE(db.create("realbuild_w" + std::to_string(workers) + "_" + std::to_string(seen.size())));
        ASSERT_TRUE(db.restoreBrotli(uploaded + "data.pg")) << readFile(db.folder() + "/psql.log");
        for (const char* statement : kCanonicalIds)
            ASSERT_TRUE(db.connection().execute(statement)) << db.connection().getErrorText() << "\n"
                                                            << statement;
        zq::zqGeometricDbTables& tables = out.tables;
        std::string error;
        ASSERT_TRUE(kxtest::readGeometricDbTables(db.connection(), tables, error)) << error;
        if (classChoice) {
            for (const char* table : {"PartInstancesLeaves", "PartInstancesNodes"}) {
                for (const auto& row :
                     db.query(std::string("SELECT instanceid, parentinstanceid, partid, xformid, "
                                          "instanceclassid, geometryinstanceid FROM \"Metadata\".\"") +
                              table + "\"")) {
                    ASSERT_EQ(row.size(), 6u);
                    Instance i;
                    uint32_t* fields[] = {&i.id, &i.parent, &i.part, &i.xform, &i.instanceClass, &i.geometry};
                    for (size_t k = 0; k < 6; ++k) *fields[k] = uint32_t(std::stoul(row[k].value_or("0")));
                    i.leaf = std::string(table) == "PartInstancesLeaves";
                    out.instances.push_back(i);
                }
            }
            for (const auto& row :
                 db.query(R"(SELECT xformid, encode(xform, 'hex') FROM "Metadata"."XForms")")) {
                ASSERT_EQ(row.size(), 2u);
                out.xforms[uint32_t(std::stoul(row[0].value_or("0")))] =
                    kxtest::geometricdbtables::bytesOf(row[1].value_or(""));
            }
            const std::vector<kxtest::ScratchDatabase::Row> properties =
                db.query(R"(SELECT jsondata FROM "Skimwave"."BuildProperties")");
            ASSERT_EQ(properties.size(), 1u);
            Map document = kxtest::parseJsonMap(properties[0][0].value_or("{}"));
            const kx::kxVariant::kxVariantListImpl* fullBox = document["fullaabb"].toList();
            ASSERT_TRUE(fullBox != nullptr && fullBox->size() == 6);
            for (const kx::kxVariant& value : *fullBox) out.fullBox.push_back(value.toReal());
            out.visiblers = kxtest::shellOutput("brotli -dc '" + uploaded + "visiblers.bin.br'");
            out.statistics = kxtest::parseJsonMap(readFile(directory->stateDir() + "/builds/" + id +
                                                           "/generationstats/generation_statistics_json"));
            for (const char* statement : kClassChoice)
                ASSERT_TRUE(db.connection().execute(statement)) << db.connection().getErrorText() << "\n"
                                                                << statement;
        }
        files["data.pg"] = db.tableContents();
        // Rows come in storage order, which the canonical ids above rewrote.
        const auto byId = [](auto& rows, auto key) {
            std::sort(rows.begin(), rows.end(),
                      [key](const auto& a, const auto& b) { return a.*key < b.*key; });
        };
        byId(tables.geometries, &zq::zqGeometricDbTables::Geometry::geomId);
        byId(tables.sourceModels, &zq::zqGeometricDbTables::SourceModel::buildId);
        byId(tables.materials, &zq::zqGeometricDbTables::Material::buildId);
        byId(tables.sourceModelsMaterials, &zq::zqGeometricDbTables::SourceModelMaterials::buildId);
        const std::string folder = work + "/geometricdb_" + id;
        ASSERT_TRUE(fs::create_directories(folder));
        ASSERT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, folder, ".bin", error)) << error;
        for (const auto& entry : fs::directory_iterator(folder))
            files["geometric db " + entry.path().filename().string()] = readFile(entry.path().string());
    }

    // The index again, its root also placing the STEP assembly (f0) 0.006 and 0.012 mm further along
    // x, so that at least two of each three uses fall within the tolerance of each other whatever comes
    // first, and the shared glTF file (f1) 0.004 mm off along y and z and turned by 0.005 degrees
    // about z.
    void placeNearCopies() {
        bool found = false;
        for (retrievaltest::Doc& doc : docs) {
            if (doc.id != "root") continue;
            Map members = kxtest::parseJsonMap("{" + doc.members + "}");
            Map* children = members["children"].editMap();
            ASSERT_TRUE(children != nullptr) << doc.members;
            Map& links = *children;
            const auto copy = [&links](const std::string& from, const std::string& to, double dx, double dy,
                                       double dz, double degrees) {
                ASSERT_EQ(links.count(from), 1u) << from;
                Map link = *links[from].toMap();
                const kx::kxVariant::kxVariantListImpl* given = link["translation"].toList();
                ASSERT_TRUE(given != nullptr && given->size() == 3) << from;
                const double offsets[3] = {dx, dy, dz};
                kx::kxVariant::kxVariantListImpl translation;
                for (size_t k = 0; k < 3; ++k)
                    translation.push_back(kx::kxVariant((*given)[k].toReal() + offsets[k]));
                link["translation"] = kx::kxVariant(translation);
                if (degrees != 0.0) {
                    // Column after column.
                    const double a = degrees * M_PI / 180.0;
                    kx::kxVariant::kxVariantListImpl rotation;
                    for (double v :
                         {std::cos(a), std::sin(a), 0.0, -std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0})
                        rotation.push_back(kx::kxVariant(v));
                    link["rotation"] = kx::kxVariant(rotation);
                }
                links[to] = kx::kxVariant(link);
            };
            ASSERT_NO_FATAL_FAILURE(copy("f0", "f0a", 0.006, 0, 0, 0));
            ASSERT_NO_FATAL_FAILURE(copy("f0", "f0b", 0.012, 0, 0, 0));
            ASSERT_NO_FATAL_FAILURE(copy("f1", "f1a", 0, 0.004, 0.004, 0));
            ASSERT_NO_FATAL_FAILURE(copy("f1", "f1b", 0, 0, 0, 0.005));
            doc.members = kxtest::membersOf(members);
            found = true;
        }
        ASSERT_TRUE(found);
        index.reset(new retrievaltest::DocIndexServer(docs));
        ASSERT_TRUE(index->ready()) << index->loadError();
        indexUrl = index->indexUrl().toDisplayableUrl();
    }

    // The relations a build under the tolerance keeps whatever the order its workers met the
    // placements in, an instance's own placement being its links' transformations ("XForms")
    // cumulated from the root: every leaf's geometry lies within the tolerance of the leaf's own
    // placement and is the own placement of one of its leaves; every geometry is used and listed by
    // the visiblers, inside their boxes, and the build box is the box around them; the instances of a
    // class are uses of one part within twice the tolerance of each other.
    void checkUnderTolerance(const Built& built, ToleranceFacts& facts) {
        const std::vector<zq::zqGeometricDbTables::Geometry>& geometries = built.tables.geometries;
        for (size_t g = 0; g < geometries.size(); ++g) ASSERT_EQ(geometries[g].geomId, g + 1);
        facts.geometries = geometries.size();

        std::map<uint32_t, const Instance*> byId;
        for (const Instance& i : built.instances) byId[i.id] = &i;
        std::map<uint32_t, Placement> own;
        const std::function<bool(uint32_t)> place = [&](uint32_t id) {
            if (own.count(id) != 0) return true;
            const auto instance = byId.find(id);
            if (instance == byId.end()) return false;
            const auto xform = built.xforms.find(instance->second->xform);
            Placement local;
            bool world = false;
            if (xform == built.xforms.end() || !decodeXForm(xform->second, local, world)) return false;
            const uint32_t parent = instance->second->parent;
            if (parent == 0 || world) {
                own[id] = local;
                return true;
            }
            if (!place(parent)) return false;
            own[id] = compose(own.at(parent), local);
            return true;
        };
        for (const Instance& i : built.instances) ASSERT_TRUE(place(i.id)) << "instance " << i.id;

        const double cosine = std::cos(kRotationTolerance * M_PI / 180.0) - kCosineSlack;
        std::vector<bool> used(geometries.size() + 1, false), placedAsUsed(geometries.size() + 1, false);
        std::map<uint32_t, std::vector<const Placement*>> distinct;  // by source model
        for (const Instance& i : built.instances) {
            if (!i.leaf || i.geometry == 0) continue;
            ASSERT_LE(i.geometry, geometries.size()) << "leaf " << i.id;
            const zq::zqGeometricDbTables::Geometry& g = geometries[i.geometry - 1];
            Placement stored;
            std::copy(g.xform, g.xform + 3, stored.t);
            std::copy(g.xform + 3, g.xform + 12, stored.m);
            const Placement& mine = own.at(i.id);
            const double d = distance(stored.t, mine.t);
            EXPECT_LE(d, kTranslationTolerance + kTranslationSlack)
                << "leaf " << i.id << ", geometry " << i.geometry;
            EXPECT_GE(columnCosine(stored, mine), cosine) << "leaf " << i.id << ", geometry " << i.geometry;
            double matrixDifference = 0;
            for (int k = 0; k < 9; ++k)
                matrixDifference = std::max(matrixDifference, std::fabs(stored.m[k] - mine.m[k]));
            used[i.geometry] = true;
            if (d <= kTranslationSlack && matrixDifference <= 1e-5) placedAsUsed[i.geometry] = true;
            const auto part = facts.sourceModelOfPart.emplace(i.part, g.sourceModelBuildId).first;
            EXPECT_EQ(part->second, g.sourceModelBuildId) << "part " << i.part;
            std::vector<const Placement*>& placements = distinct[g.sourceModelBuildId];
            const bool seenBefore =
                std::any_of(placements.begin(), placements.end(), [&mine](const Placement* p) {
                    double largest = distance(p->t, mine.t);
                    for (int k = 0; k < 9; ++k) largest = std::max(largest, std::fabs(p->m[k] - mine.m[k]));
                    return largest <= 1e-4;
                });
            if (!seenBefore) placements.push_back(&mine);
        }
        std::map<uint32_t, size_t> geometriesOfModel;
        for (size_t g = 1; g <= geometries.size(); ++g) {
            EXPECT_TRUE(used[g]) << "geometry " << g << " without leaf";
            EXPECT_TRUE(placedAsUsed[g]) << "geometry " << g << " placed as none of its leaves";
            ++geometriesOfModel[geometries[g - 1].sourceModelBuildId];
        }
        for (const auto& [model, placements] : distinct) {
            EXPECT_LE(geometriesOfModel[model], placements.size()) << "source model " << model;
            facts.distinctPlacements += placements.size();
        }

        std::map<uint32_t, const Instance*> firstOfClass;
        for (const Instance& i : built.instances) {
            const auto [first, fresh] = firstOfClass.emplace(i.instanceClass, &i);
            if (fresh) continue;
            EXPECT_EQ(first->second->part, i.part) << "class " << i.instanceClass;
            EXPECT_EQ(first->second->leaf, i.leaf) << "class " << i.instanceClass;
            EXPECT_LE(distance(own.at(first->second->id).t, own.at(i.id).t),
                      2 * (kTranslationTolerance + kTranslationSlack))
                << "class " << i.instanceClass;
        }

        Visiblers visiblers;
        ASSERT_TRUE(decodeVisiblers(built.visiblers, visiblers)) << built.visiblers.size() << " bytes";
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<std::array<float, 6>> cover(geometries.size() + 1, {inf, inf, inf, -inf, -inf, -inf});
        for (size_t v = 0; v < visiblers.lists.size(); ++v) {
            for (uint32_t id : visiblers.lists[v]) {
                ASSERT_TRUE(id >= 1 && id <= geometries.size()) << "visibler " << v << " lists " << id;
                for (int k = 0; k < 3; ++k) {
                    cover[id][size_t(k)] = std::min(cover[id][size_t(k)], visiblers.boxes[v][size_t(k)]);
                    cover[id][size_t(k) + 3] =
                        std::max(cover[id][size_t(k) + 3], visiblers.boxes[v][size_t(k) + 3]);
                }
            }
        }
        for (size_t g = 1; g <= geometries.size(); ++g) {
            const float* box = geometries[g - 1].aabb;
            for (int k = 0; k < 3; ++k) {
                EXPECT_LE(cover[g][size_t(k)], box[k] + 1e-3f) << "geometry " << g << ", axis " << k;
                EXPECT_GE(cover[g][size_t(k) + 3], box[k + 3] - 1e-3f) << "geometry " << g << ", axis " << k;
            }
        }

        // The build's box is the box around its geometries.
        for (int k = 0; k < 3; ++k) {
            float low = inf, high = -inf;
            for (const zq::zqGeometricDbTables::Geometry& g : geometries) {
                low = std::min(low, g.aabb[k]);
                high = std::max(high, g.aabb[k + 3]);
            }
            EXPECT_NEAR(built.fullBox[size_t(2 * k)], low, 1e-3) << "axis " << k;
            EXPECT_NEAR(built.fullBox[size_t(2 * k + 1)], high, 1e-3) << "axis " << k;
        }

        // The static low-definition model keeps every model whole within its triangle budget, so that
        // how many geometries a model has decides nothing in it.
        for (const char* ratio :
             {"LD static.count.instantiated trl.In => Out", "LD static.count.src model count.In => Out"}) {
            const kx::kxVariant* value = built.statistics.findPath(ratio, '.');
            ASSERT_NE(value, nullptr) << ratio;
            EXPECT_EQ(value->toReal(), 1.0) << ratio;
        }
    }

    std::set<std::string> seen;  // build folders of the double
};

TEST_F(RealBuildRepeated, BuildsByOneAndByEightWorkersWriteTheSameFiles) {
    std::map<std::string, std::string> one, eight, again;
    ASSERT_NO_FATAL_FAILURE(buildWith(1, one));
    ASSERT_NO_FATAL_FAILURE(buildWith(8, eight));
    ASSERT_NO_FATAL_FAILURE(buildWith(8, again));
    ASSERT_EQ(one.size(), 7u);  // three static files, the database, three geometry tables
    for (const auto& [name, bytes] : one) {
        EXPECT_TRUE(eight[name] == bytes)
            << name << ", 1 and 8 workers: " << firstDifference(bytes, eight[name]);
        EXPECT_TRUE(again[name] == bytes)
            << name << ", 1 and 8 workers again: " << firstDifference(bytes, again[name]);
    }
}

TEST_F(RealBuildRepeated, UnderTheExampleToleranceEveryInstanceStaysWithinItWhateverTheWorkerCount) {
    ASSERT_NO_FATAL_FAILURE(placeNearCopies());
    const std::string parameters = std::string(kxtest::realbuild::kBuildParameters) + ", " + kTolerance;
    const int workers[] = {1, 8, 8};
    std::vector<Built> builds(3);
    std::vector<ToleranceFacts> facts(3);
    for (size_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(testing::Message() << "build " << b << " by " << workers[b] << " workers");
        ASSERT_NO_FATAL_FAILURE(buildWith(parameters, workers[b], true, builds[b]));
        ASSERT_NO_FATAL_FAILURE(checkUnderTolerance(builds[b], facts[b]));
        // The near copies merged.
        EXPECT_LT(facts[b].geometries, facts[b].distinctPlacements);
    }
    // The rest is the same: the database once cleared of what the class choice decides, the
    // low-definition models, the source models and materials of the geometric database.
    ASSERT_EQ(builds[0].files.size(), 7u);
    for (size_t b = 1; b < 3; ++b) {
        for (const auto& [name, bytes] : builds[0].files) {
            if (name == "visiblers.bin.br" || name == "geometric db geometryinstances.bin") continue;
            const std::string& other = builds[b].files[name];
            EXPECT_TRUE(other == bytes)
                << name << ", builds 0 and " << b << ": " << firstDifference(bytes, other);
        }
        EXPECT_EQ(facts[b].sourceModelOfPart, facts[0].sourceModelOfPart) << b;
        EXPECT_EQ(facts[b].distinctPlacements, facts[0].distinctPlacements) << b;
        for (size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(builds[b].fullBox[k], builds[0].fullBox[k], kTranslationTolerance + kTranslationSlack)
                << b;
    }
}
}  // namespace
