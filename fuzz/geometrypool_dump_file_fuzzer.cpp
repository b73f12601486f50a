// Drives tq::GeometryPoolDumpReader (a geometry-pool dump file, as the restore reads it): the first
// input byte chooses the integrity check, the rest is written to a temporary file that the reader
// opens, checks, and indexes (conversion results skipped); an index it accepts holds source-model
// ids only.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands/geometrypool/GeometryPoolDumpFile.h"
#include "kxSystem/testsupport/TempFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string path = kxtest::ProgramTempFolder("kx_geometrypool_dump_fuzz") + "/input.dump";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    const kx::kxCancelInterfaceProxyReadOnly neverCancel;
    {
        tq::GeometryPoolDumpReader reader(path, neverCancel);
        std::vector<tq::SourceModelDumpEntry> entries;
        if (reader.open() == tq::PRC_Success && reader.readHead() == tq::PRC_Success &&
            reader.checkIntegrity((data[0] & 1) != 0) == tq::PRC_Success &&
            reader.readConvResults(nullptr) == tq::PRC_Success) {
            if (reader.readSourceModels(entries) == tq::PRC_Success) {
                for (const tq::SourceModelDumpEntry& entry : entries) {
                    if (!tq::IsValidDumpSourceModelId(entry.blobInfo.id)) std::abort();
                }
            }
        }
    }
    return 0;
}
