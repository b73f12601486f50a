// The build's "data.pg" with its streaming-geometry tables, written through the generation cache's
// dump and restored by psql into a fresh database of the test cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/SkimwaveGeometryTables.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace {

using namespace tq::server::instancegraph;
using kx::pg::kxPgConnection;
using Row = kxPgConnection::Row;

// Writes three source models, the middle one with build id 0, and checks that the restored tables
// hold rows for the other two only.
TEST(BuildDump, SkimwaveTablesRestore) {
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.create("builddump"));
    const std::string folder = db.folder();
    const std::string path = folder + "/data.pg";

    kx::MemoryAndCpuWatcher watcher;
    kx::kxVariant::kxVariantMapImpl statistics;
    {
        // The block ends the cache and closes the file before psql reads it. The models and ids
        // come from the cache's pools, so their pointers are good only inside it.
        GenerationCache cache(watcher, statistics);
        for (int32_t m = 0; m < 3; ++m) {
            tSourceModelInfo* model = cache.sourceModelPool.newElement();
            // A two-byte key that differs per model. Its unpadded base64 text has three
            // characters: for m = 2 the bytes 02 ab give "Aqs".
            const std::vector<unsigned char> key = {uint8_t(m), 0xAB};
            const std::string text = kx::base64Encode(key, kx::Base64CharSet::UrlSafeUnpadded);
            // Two bytes more than the text, for the length in front and the zero behind. "Aqs"
            // takes five: 3, 'A', 'q', 's', 0.
            uint8_t* id = cache.sourceModelIdPool.allocate(text.size() + 2);
            id[0] = static_cast<uint8_t>(text.size());
            std::memcpy(id + 1, text.data(), text.size());
            id[text.size() + 1] = 0;
            model->id = id;
            // Gives 16777216 for m = 0, 0 for m = 1 and 16777218 for m = 2. The zero marks the
            // model that must not reach either table.
            model->buildId = m == 1 ? 0 : 0x1000000 + m;
            // Index counts of 3, 6 and 9, so the icount column shows which model a row came from.
            model->indexCount = 3 * (m + 1);
            model->vertexCount = 3;
            model->geometryInstanceCount = 2;
            model->geometryInstances = cache.geometryInstancePool.allocate(2);
            for (uint32_t i = 0; i < 2; ++i) {
                GeometryInstanceInfo& g = model->geometryInstances[i];
                // Each array is filled completely, so the bytes written do not depend on what the
                // pool's memory held.
                std::fill(std::begin(g.translation), std::end(g.translation), 0.0f);
                std::fill(std::begin(g.matrix), std::end(g.matrix), 0.0f);
                std::fill(std::begin(g.worldObb), std::end(g.worldObb), 0.0f);
                std::fill(std::begin(g.worldAabb), std::end(g.worldAabb), 0.0f);
                g.translation[0] = float(m);
                // The sixth float covers bytes 20 to 23 of the aabb column. A non-zero value there
                // shows that the box is written to its end.
                g.worldAabb[5] = 1.5f;
                // Ids are 1 and 2, 11 and 12, 21 and 22. The pair 11 and 12 belongs to the model
                // with build id 0 and is absent from the expected rows.
                g.geometryInstanceId = uint32_t(10 * m + i + 1);
            }
            cache.sourceModels.push_back(model);
        }

        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        ASSERT_TRUE(file.isOpen());
        ASSERT_TRUE(cache.dump->dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &file));
        // The column order and types here must agree with what writeSkimwaveGeometriesTable
        // writes. This table is ended before the next one is begun.
        auto* geometries = cache.dump->dumpFromMemoryTableBegin("Skimwave", "Geometries",
                                                                {{"geom_id", kx::pg::PgInt32},
                                                                 {"source_model_build_id", kx::pg::PgInt32},
                                                                 {"xform", kx::pg::PgBytea},
                                                                 {"aabb", kx::pg::PgBytea},
                                                                 {"obb", kx::pg::PgBytea}},
                                                                "", "");
        ASSERT_NE(geometries, nullptr);
        kx::kxCancelInterfaceProxyReadOnly never;
        ASSERT_EQ(
            tq::server::writeSkimwaveGeometriesTable(cache.sourceModels, *geometries, statistics, never), 1);
        ASSERT_TRUE(cache.dump->dumpFromMemoryTableEnd(geometries)) << cache.dump->getErrorText();
        auto* sources = cache.dump->dumpFromMemoryTableBegin("Skimwave", "SourceModels",
                                                             {{"source_model_build_id", kx::pg::PgInt32},
                                                              {"source_model_id", kx::pg::PgBytea},
                                                              {"icount", kx::pg::PgInt32},
                                                              {"vcount", kx::pg::PgInt32}},
                                                             "", "");
        ASSERT_NE(sources, nullptr);
        ASSERT_EQ(tq::server::writeSkimwaveSourceModelsTable(cache.sourceModels, *sources, statistics, never),
                  1);
        ASSERT_TRUE(cache.dump->dumpFromMemoryTableEnd(sources));
        // Ends the compressed stream before the file is closed; otherwise brotli would find it
        // incomplete.
        ASSERT_TRUE(cache.dump->dumpFromMemoryEnd()) << cache.dump->getErrorText();
        ASSERT_TRUE(file.close());
    }

    // The status tested is that of psql, the last command of the pipe. ON_ERROR_STOP=1 makes it
    // fail at the first bad statement instead of carrying on, and -X keeps a user's psqlrc from
    // changing the run.
    const std::string command = "brotli -d -c " + path + " | psql -X -q -v ON_ERROR_STOP=1 \"" +
                                db.connectionInfo() + "\" > " + folder + "/psql.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "see " << folder << "/psql.log";

    kxPgConnection& connection = db.connection();
    std::vector<Row> rows;
    // Lengths are checked instead of full contents: 48, 24 and 60 bytes are 12, 6 and 15 four-byte
    // floats. ORDER BY is needed because the rows are compared as a list.
    ASSERT_TRUE(
        connection.query("SELECT geom_id, source_model_build_id, length(xform), length(aabb), length(obb), "
                         "get_byte(aabb, 23) FROM \"Skimwave\".\"Geometries\" ORDER BY geom_id",
                         rows))
        << connection.getErrorText();
    // 1.5f is 0x3fc00000: its last byte in memory order is 0x3f.
    EXPECT_EQ(rows, (std::vector<Row>{{"1", "16777216", "48", "24", "60", "63"},
                                      {"2", "16777216", "48", "24", "60", "63"},
                                      {"21", "16777218", "48", "24", "60", "63"},
                                      {"22", "16777218", "48", "24", "60", "63"}}));
    ASSERT_TRUE(
        connection.query("SELECT source_model_build_id, encode(source_model_id, 'hex'), icount, vcount "
                         "FROM \"Skimwave\".\"SourceModels\" ORDER BY 1",
                         rows));
    // The ids come back as the raw key bytes, not as the base64 text stored in the model: "02ab"
    // is the key of m = 2, whose icount is 3 * 3 = 9.
    EXPECT_EQ(rows, (std::vector<Row>{{"16777216", "00ab", "3", "3"}, {"16777218", "02ab", "9", "3"}}));
}

}  // namespace
