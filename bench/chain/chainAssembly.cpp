// The chain bench's assembly: one OBJ file of P parts (the benches' tori, each its own object, radii
// varying with the part, on a square grid) of about T triangles in all. Prints "<triangles> triangles
// in <parts> parts, <bytes> bytes".
//
//     chainAssembly <OBJ file> [triangles = 20000000] [parts = 2000]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kxBenchTargets.h"
#include "kxBenchTorus.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: chainAssembly <OBJ file> [triangles = 20000000] [parts = 2000]\n");
        return kxbench::kExitUsage;
    }
    const double wanted = argc > 2 ? std::atof(argv[2]) : 20e6;
    const long parts = argc > 3 ? std::atol(argv[3]) : 2000;
    if (!(wanted >= 18.0) || parts < 1 || wanted / double(parts) < 18.0) {
        std::fprintf(stderr, "chainAssembly: at least 18 triangles per part\n");
        return kxbench::kExitUsage;
    }
    // 2 x u x v triangles a part, the tube (v) about four times as fine as the ring (u).
    const double perPart = wanted / double(parts);
    const int u = std::max(3, int(std::lround(std::sqrt(perPart / 8.0))));
    const int v = std::max(3, int(std::lround(perPart / (2.0 * u))));
    const long side = std::lround(std::ceil(std::sqrt(double(parts))));
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return kxbench::kExitFailed;
    }
    std::string text;
    uint64_t first = 1, bytes = 0;
    bool ok = true;
    for (long part = 0; part < parts && ok; ++part) {
        const float big = 10.0f + float(part % 7), small = 2.0f + float(part % 3);
        const float x = 50.0f * float(part % side), y = 50.0f * float(part / side);
        text.clear();
        kxbench::objTorusPart(text, uint32_t(part), u, v, first, [&](int, int, float a, float b) {
            const float ring = big + small * std::cos(b);
            return Wm4::Vector3<float>(x + ring * std::cos(a), y + ring * std::sin(a), small * std::sin(b));
        });
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        first += uint64_t(u) * uint64_t(v);
        bytes += text.size();
    }
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::perror(argv[1]);
        return kxbench::kExitFailed;
    }
    std::printf("%llu triangles in %ld parts, %llu bytes\n",
                static_cast<unsigned long long>(2ull * uint64_t(u) * uint64_t(v) * uint64_t(parts)), parts,
                static_cast<unsigned long long>(bytes));
    return 0;
}
