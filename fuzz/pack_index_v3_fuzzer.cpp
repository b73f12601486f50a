// Drives tq::migration::ferrylock::GeometryPackReaderV3 over the input as file 0 of an old
// multi-file pack (header, index and records in one file), then reads the records of the first
// keys through the streams. Whatever the index declares, only what file 0 holds is allocated.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from33to40/GeometryPackReaderV3.h"

namespace {

const std::string& folder() {
    static const std::string& path = kxtest::ProgramTempFolder("pack_index_v3_fuzz");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = folder() + "/high_0.bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    tq::migration::ferrylock::GeometryPackReaderV3 reader;
    if (!reader.open(folder(), "high")) return 0;
    if (reader.getEntries().size() * 12 + 8 > size) std::abort();
    tq::migration::ferrylock::GeometryPackStreamsV3 streams;
    streams.openAll(reader);
    const size_t keys = reader.getEntries().size() < 256 ? reader.getEntries().size() + 1 : 256;
    for (size_t key = 0; key < keys; ++key) {
        // A vector of its own per read: one reused would keep the doubled capacity of its growth.
        std::vector<char> out;
        if (streams.readEntry(static_cast<int32_t>(key), out) && out.size() > size) std::abort();
        if (out.capacity() > size + 64) std::abort();
    }
    return 0;
}
