/*
 * Writes the Skimwave geometry and source model tables from small model lists and compares both
 * the rows, in text COPY format, and the statistics gathered on the way. Models builds the input
 * with recognisable numbers, Table declares the columns and catches the output, and at() reads a
 * statistic back by its path. A model with build id 0 counts as not in the build and gets no row.
 * The writers return 1 when done and 0 when cancelled.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/context/SkimwaveGeometryTables.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxPagedMemoryPool.h"

namespace {

using namespace tq::server::instancegraph;
using Map = kx::kxVariant::kxVariantMapImpl;

// Owns the models and their arrays through its pools; list holds bare pointers in the order of the
// add calls, valid only while this object lives.
class Models {
public:
    tSourceModelInfo* add(int32_t buildId, uint32_t instances, uint32_t indices, uint32_t vertices,
                          const std::string& idText) {
        tSourceModelInfo* model = pool.newElement();
        model->buildId = buildId;
        model->indexCount = indices;
        model->vertexCount = vertices;
        model->geometryInstanceCount = instances;
        if (!idText.empty()) {
            // The id is stored as a length byte, the text and a zero, hence two extra bytes. The
            // cast limits the text to 255 characters.
            uint8_t* id = ids.allocate(idText.size() + 2);
            id[0] = static_cast<uint8_t>(idText.size());
            std::memcpy(id + 1, idText.data(), idText.size());
            id[idText.size() + 1] = 0;
            model->id = id;
        }
        model->geometryInstances = instances == 0 ? nullptr : placements.allocate(instances);
        // Each field gets its own number range, so a wrong field or order shows up in the written
        // bytes. Instance ids start again at 1000 for every model and are therefore not unique
        // across models.
        for (uint32_t i = 0; i < instances; ++i) {
            GeometryInstanceInfo& g = model->geometryInstances[i];
            for (int k = 0; k < 3; ++k) g.translation[k] = float(k);
            for (int k = 0; k < 9; ++k) g.matrix[k] = float(10 + k);
            for (int k = 0; k < 15; ++k) g.worldObb[k] = float(100 + k);
            for (int k = 0; k < 6; ++k) g.worldAabb[k] = float(200 + k);
            g.geometryInstanceId = 1000 + i;
        }
        list.push_back(model);
        return model;
    }
    std::vector<tSourceModelInfo*> list;

private:
    kx::PagedMemoryPool<tSourceModelInfo> pool{4096, 4096};
    kx::PagedMemoryPool<GeometryInstanceInfo> placements{65536, 65536};
    kx::PagedMemoryPool<uint8_t> ids{4096, 4096};
};

// One table's rows written in text COPY format, with its declared columns.
struct Table {
    // Uses EXPECT because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit Table(const std::vector<kx::pg::PgType>& types) { EXPECT_TRUE(writer.declareColumns(types)); }
    std::string text() const { return std::string(out.begin(), out.end()); }
    // The order of these members matters: the device refers to out and the writer to the device,
    // and members are initialised in order of declaration.
    std::vector<char> out;
    kx::kxIoDeviceByteContainer<std::vector<char>> device{out};
    kx::pg::kxPostgreCopyStreamWriter writer{device, kx::pg::kxPostgreCopyStreamWriter::Text};
};

// Returns a reference in both cases, so an absent path gives the shared null variant and simply
// fails the comparison.
const kx::kxVariant& at(const Map& map, const char* path) {
    const kx::kxVariant* value = map.findPath(path, '.');
    return value != nullptr ? *value : kx::kxVariant::sNullVariant;
}

// Gives the floats as a bytea column appears in text COPY. The value starts with \x, and COPY
// doubles the backslash, hence two of them here. Bytes are taken in memory order, so on a
// little-endian machine 1.0f reads 0000803f.
std::string hexOfFloats(std::initializer_list<float> values) {
    std::string hex = "\\\\x";
    for (float v : values) {
        unsigned char bytes[4];
        std::memcpy(bytes, &v, 4);
        for (unsigned char b : bytes) {
            const char digits[] = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
    }
    return hex;
}

kx::kxCancelInterfaceProxyReadOnly never;

TEST(SkimwaveTables, GeometriesRowsAndStatistics) {
    Models models;
    models.add(7, 2, 30, 12, "");
    models.add(0, 5, 300, 100, "");  // not in the build
    models.add(8, 0, 9, 3, "");      // no instance: no row, still a sample
    Table table({kx::pg::PgInt32, kx::pg::PgInt32, kx::pg::PgBytea, kx::pg::PgBytea, kx::pg::PgBytea});
    Map statistics;
    ASSERT_EQ(tq::server::writeSkimwaveGeometriesTable(models.list, table.writer, statistics, never), 1);
    ASSERT_TRUE(table.writer.writeFooter()) << table.writer.getErrorText();
    // Twelve floats: the translation first, then the nine matrix values.
    const std::string xform = hexOfFloats({0, 1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    const std::string aabb = hexOfFloats({200, 201, 202, 203, 204, 205});
    const std::string obb =
        hexOfFloats({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114});
    EXPECT_EQ(table.text(), "1000\t7\t" + xform + "\t" + aabb + "\t" + obb + "\n" + "1001\t7\t" + xform +
                                "\t" + aabb + "\t" + obb + "\n");
    EXPECT_EQ(at(statistics, "geometry.geometric instance count"), kx::kxVariant(int64_t(2)));
    EXPECT_EQ(at(statistics, "geometry.instance / source model.entry_count"), kx::kxVariant(int64_t(2)));
    // The model without instances is a sample of 0 here, though it adds no row. The one outside
    // the build is not sampled, so its 5 instances appear nowhere.
    EXPECT_EQ(at(statistics, "geometry.instance / source model.min"), kx::kxVariant(int64_t(0)));
    // This statistic has one sample per instance, not per model: the two instances of the first
    // model, each with 30 / 3 = 10 triangles.
    EXPECT_EQ(at(statistics, "geometry.trl / instance.entry_count"), kx::kxVariant(int64_t(2)));
    EXPECT_EQ(at(statistics, "geometry.trl / instance.max"), kx::kxVariant(int64_t(10)));
}

TEST(SkimwaveTables, SourceModelsRowsAndStatistics) {
    Models models;
    // These bytes encode to "Cv8A". The table must hold the decoded bytes, 0aff00, not the text.
    const std::vector<unsigned char> key = {0x0A, 0xFF, 0x00};
    models.add(7, 1, 30, 10, kx::base64Encode(key, kx::Base64CharSet::UrlSafeUnpadded));
    models.add(0, 1, 300, 100, "AAAA");  // needed, missing
    models.add(9, 1, 3, 0, "");          // no identifier, no vertices
    Table table({kx::pg::PgInt32, kx::pg::PgBytea, kx::pg::PgInt32, kx::pg::PgInt32});
    Map statistics;
    ASSERT_EQ(tq::server::writeSkimwaveSourceModelsTable(models.list, table.writer, statistics, never), 1);
    EXPECT_EQ(table.text(), "7\t\\\\x0aff00\t30\t10\n9\t\\\\x\t3\t0\n");
    // Needed counts all three models, available those with a build id, and missing is the
    // difference.
    EXPECT_EQ(at(statistics, "geometry.source model.needed"), kx::kxVariant(int64_t(3)));
    EXPECT_EQ(at(statistics, "geometry.source model.available"), kx::kxVariant(int64_t(2)));
    EXPECT_EQ(at(statistics, "geometry.source model.missing"), kx::kxVariant(int64_t(1)));
    EXPECT_EQ(at(statistics, "geometry.trl / source model.max"), kx::kxVariant(int64_t(10)));
    EXPECT_EQ(at(statistics, "geometry.vertex / source model.sum"), kx::kxVariant(int64_t(10)));
    // A model without vertices gives no ratio sample, as there is nothing to divide by.
    EXPECT_EQ(at(statistics, "geometry.index vertex ratio / source model.entry_count"),
              kx::kxVariant(int64_t(1)));
    // The global ratio does include the indices of the model without vertices: 10 + 1 triangles
    // make 33 indices over 10 vertices, or 3.3.
    EXPECT_DOUBLE_EQ(at(statistics, "geometry.index vertex ratio global").toReal(), 3.0 * 11 / 10);
}

TEST(SkimwaveTables, EmptyListsAndCancellation) {
    Models models;
    Map statistics;
    Table geometries({kx::pg::PgInt32, kx::pg::PgInt32, kx::pg::PgBytea, kx::pg::PgBytea, kx::pg::PgBytea});
    Table sources({kx::pg::PgInt32, kx::pg::PgBytea, kx::pg::PgInt32, kx::pg::PgInt32});
    // An empty list is a success and still writes its statistics as zeros, including the global
    // ratio, which has no vertices to divide by.
    ASSERT_EQ(tq::server::writeSkimwaveGeometriesTable(models.list, geometries.writer, statistics, never), 1);
    ASSERT_EQ(tq::server::writeSkimwaveSourceModelsTable(models.list, sources.writer, statistics, never), 1);
    EXPECT_TRUE(geometries.text().empty());
    EXPECT_EQ(at(statistics, "geometry.geometric instance count"), kx::kxVariant(int64_t(0)));
    EXPECT_EQ(at(statistics, "geometry.source model.missing"), kx::kxVariant(int64_t(0)));
    EXPECT_EQ(at(statistics, "geometry.index vertex ratio global"), kx::kxVariant(0.0));
    EXPECT_EQ(at(statistics, "geometry.trl / source model.entry_count"), kx::kxVariant(int64_t(0)));

    // Gives the cancelled runs a model they would otherwise write.
    models.add(1, 1, 3, 3, "");
    bool stop = true;
    // The proxy watches the flag through its address, and the flag is already set before the
    // writers start.
    kx::kxCancelInterfaceProxyReadOnly cancel(&stop);
    Map untouched;
    EXPECT_EQ(tq::server::writeSkimwaveGeometriesTable(models.list, geometries.writer, untouched, cancel), 0);
    EXPECT_EQ(tq::server::writeSkimwaveSourceModelsTable(models.list, sources.writer, untouched, cancel), 0);
    // A cancelled run leaves the statistics map as it was, with no partial figures.
    EXPECT_TRUE(untouched.empty());
    EXPECT_TRUE(geometries.text().empty());
}

}  // namespace
