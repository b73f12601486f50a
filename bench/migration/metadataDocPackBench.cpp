// The 4.0-to-4.1 rewrite of a generated "metadata.docs" (1 GiB of records by default) against the
// brotli command-line tool decompressing and recompressing the same stream at level 9
// (tail | brotli -d | brotli -q 9). Prints the medians of three runs of each and their ratio
// (target: 1.1 or less). Exits 1 when a step fails, 3 when the target is missed.
//
//   metadataDocPackBench [MiB of records] [work folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kxBenchTargets.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from40to41/MetadataDocPack.h"

namespace {

// Writes the low byte first whatever the byte order of the machine: 300 becomes 2C 01 00 00.
void appendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Records of about 2 KiB of JSON each, some with escapes and raw control bytes to filter.
bool writeRecords(const std::string& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string record;
    uint64_t written = 0;
    // Writes whole records until the wanted size is reached, so the last one may run past it.
    for (uint64_t n = 0; written < bytes; ++n) {
        record.clear();
        const std::string id = "doc_" + std::to_string(n);
        std::string json = "{\"id\":\"" + id + "\",\"name\":\"part " + std::to_string(n * 7919 % 100003) +
                           "\",\"attributes\":[";
        // Every attribute ends in a comma; the string added after the loop closes the array, so
        // the list stays well formed.
        for (int i = 0; i < 40; ++i) {
            json += "{\"key\":\"k" + std::to_string(i) + "\",\"value\":\"v" +
                    std::to_string((n + i) * 31 % 977) + "\"},";
        }
        // Records 0, 3, 6 and so on carry two escaped control characters and one raw 0x07 byte;
        // the others are plain.
        json += (n % 3 == 0) ? "\"text\\u0001\\u000a\x07\"]}" : "\"plain\"]}";
        // Record layout: id length, id, one byte, eight equal bytes, JSON length, JSON. The
        // lengths count bytes and must match what follows, since nothing else separates the
        // fields.
        appendU32(record, static_cast<uint32_t>(id.size()));
        record += id;
        record.push_back(static_cast<char>(n % 7));
        record.append(8, static_cast<char>(n & 0xFF));
        appendU32(record, static_cast<uint32_t>(json.size()));
        record += json;
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
        written += record.size();
    }
    // A zero where the next id length would stand closes the stream.
    std::string end;
    appendU32(end, 0);
    out.write(end.data(), 4);
    // Stream errors stick, so a failed open or an earlier failed write still shows here.
    return static_cast<bool>(out);
}

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 and is refused below along with a real 0.
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const kxtest::TempFolder scratch("kx_docpack_bench");
    const std::string dir = argc > 2 ? argv[2] : scratch.path();
    if (mib == 0 || std::system(("mkdir -p '" + dir + "'").c_str()) != 0) {
        std::fprintf(stderr, "usage: metadataDocPackBench [MiB > 0] [work folder]\n");
        return kxbench::kExitUsage;
    }
    const std::string records = dir + "/records", input = dir + "/metadata.docs";
    if (!writeRecords(records, mib << 20)) return 1;
    // Three 32-bit values make a 12-byte header, which is why the tool's side starts reading at
    // byte 13.
    std::string header;
    appendU32(header, 4);
    appendU32(header, 10);
    appendU32(header, 0);
    { std::ofstream(dir + "/header", std::ios::binary) << header; }
    // Quality 5 only shapes the input, which both sides merely decompress. The && chain stops at
    // the first failure, and the plain and compressed records are removed once the pack is joined.
    const std::string make = "brotli -f -q 5 -o '" + records + ".br' '" + records + "' && cat '" + dir +
                             "/header' '" + records + ".br' > '" + input + "' && rm '" + records + "' '" +
                             records + ".br'";
    if (std::system(make.c_str()) != 0) return 1;

    std::vector<double> rewrite, peer;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        // The output goes to another name, so each run reads the same unchanged pack.
        if (!tq::migration::ferrygate::MigrateMetadataDocPack(input, dir + "/metadata.docs.new")) {
            std::fprintf(stderr, "rewrite failed\n");
            return 1;
        }
        rewrite.push_back(seconds(start));
        start = std::chrono::steady_clock::now();
        // The shell runs the stages side by side, so decompression and compression can overlap on
        // different cores.
        const std::string plain =
            "tail -c +13 '" + input + "' | brotli -d | brotli -q 9 > '" + dir + "/peer.br'";
        if (std::system(plain.c_str()) != 0) return 1;
        peer.push_back(seconds(start));
    }
    std::printf("records: %llu MiB, pack: %s\n", static_cast<unsigned long long>(mib), input.c_str());
    std::printf("rewrite (MigrateMetadataDocPack): %.2f s median of 3\n", median(rewrite));
    std::printf("brotli -d | brotli -q 9:          %.2f s median of 3\n", median(peer));
    kxbench::Targets targets;
    targets.atMost("rewrite / brotli -d | brotli -q 9", median(rewrite) / median(peer), 1.1);
    // Deletes the whole work folder, including one given on the command line, so it should hold
    // nothing worth keeping.
    std::system(("rm -rf '" + dir + "'").c_str());
    return targets.exitCode();
}
