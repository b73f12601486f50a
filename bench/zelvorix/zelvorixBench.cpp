// zelvorixBench [MiB] [work folder]: writes a pack file of about MiB mebibytes (default 2048) without
// pass phrase, then times "perlanth zelvorix checkintegrity" on it against "md5sum" of the same
// file, each run three times on a warm page cache (best time kept). Exits non-zero when a run fails.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "zelvorix/tqZelvorix.h"

namespace {

double timeCommand(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
        std::exit(1);
    }
    return seconds;
}

double best(const std::string& command) {
    double result = 1e30;
    for (int i = 0; i < 3; ++i) result = std::min(result, timeCommand(command));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    if (mib == 0) {
        std::fprintf(stderr, "usage: zelvorixBench [MiB] [work folder]\n");
        return 2;
    }
    const kxtest::TempFolder scratch("zelvorixbench", argc > 2 ? argv[2] : "");
    const std::string& folder = scratch.path();
    const std::string content = folder + "/content.bin", pack = folder + "/build.zelvorix";
    {
        kx::kxIoDeviceFileStream out(content, kx::kxIoDevice::Write, true);
        std::mt19937_64 random(7);
        std::vector<uint64_t> block((1u << 20) / 8);
        for (uint64_t i = 0; i < mib; ++i) {
            for (uint64_t& word : block) word = random();
            if (out.writeBytes(reinterpret_cast<const char*>(block.data()), 1u << 20) != (1u << 20)) return 1;
        }
        if (!out.close()) return 1;
    }
    kx::kxVariant::kxVariantMapImpl properties, info;
    properties["buildid"] = kx::kxVariant(std::string("{48577a06-4733-4510-a49a-ce2202134617}"));
    std::string error;
    kx::kxCancelInterfaceProxyReadOnly never;
    const auto start = std::chrono::steady_clock::now();
    if (!tq::zelvorix::WritePackFromZipUtf8(content, properties, info, "", pack, 4, error, never)) {
        std::fprintf(stderr, "pack: %s\n", error.c_str());
        return 1;
    }
    const double packSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unlink(content.c_str());
    const std::string home = folder + "/home";
    std::system(("mkdir -p '" + home + "'").c_str());
    const std::string tool = "HOME='" + home + "' '" + KX_PERLANTH_PROGRAM + "' zelvorix checkintegrity '" +
                             pack + "' > /dev/null 2>&1";
    const std::string md5 = "md5sum '" + pack + "' > /dev/null";
    timeCommand(md5);  // warms the page cache
    const double md5Seconds = best(md5);
    const double toolSeconds = best(tool);
    const double gib = static_cast<double>(mib) / 1024.0;
    std::printf("pack of %.2f GiB written in %.2f s (%.0f MiB/s)\n", gib, packSeconds,
                static_cast<double>(mib) / packSeconds);
    std::printf("checkintegrity %.2f s (%.0f MiB/s), md5sum %.2f s (%.0f MiB/s), ratio %.2f\n", toolSeconds,
                static_cast<double>(mib) / toolSeconds, md5Seconds, static_cast<double>(mib) / md5Seconds,
                toolSeconds / md5Seconds);
    kxbench::Targets targets;
    targets.report("checkintegrity / md5sum", toolSeconds / md5Seconds);
    return targets.exitCode();
}
