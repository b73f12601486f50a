#pragma once
// Compressed scene object files ("ZQSZ", GeometryDriverHelper.h) made with zlib itself, for the tests
// of their bound: a header declaring any size in front of a stream of any length (zeros, after an
// optional "ZQSO" start), deflated at level 9 in 1 MiB blocks so that a bomb of a thousand to one
// never sits in memory whole.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kxtest {

// A zlib stream of plainBytes bytes: "ZQSO" then zeros when withMagic, zeros only otherwise.
inline std::string zlibZeros(uint64_t plainBytes, bool withMagic) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) return std::string();
    std::string block(1 << 20, '\0');
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    uint64_t left = plainBytes;
    bool first = true;
    int flush = Z_NO_FLUSH;
    do {
        const size_t n = left < block.size() ? size_t(left) : block.size();
        left -= n;
        std::string piece = block.substr(0, n);
        if (first && withMagic) std::memcpy(&piece[0], "ZQSO", std::min<size_t>(4, n));
        first = false;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(&piece[0]);
        z.avail_in = uInt(n);
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

// "ZQSZ", version 1, declaredBytes, then stream.
inline std::string zqszFile(uint32_t declaredBytes, const std::string& stream) {
    std::string file("ZQSZ\x01\0\0\0", 8);
    for (int shift = 0; shift < 32; shift += 8) file += char((declaredBytes >> shift) & 0xFF);
    return file + stream;
}

}  // namespace kxtest
