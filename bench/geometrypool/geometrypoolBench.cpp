// Geometry-pool dump and restore against the directory double: N source models whose two files
// together take about S KiB, dumped by "generator geometrypool dump" and restored into a second pool
// by "generator geometrypool restore" (4 workers), beside curl moving the same bytes from and to the
// double (the dump's GET, and the dump file posted as one multipart part to the double's multipart
// sink) and md5sum reading the dump file. Prints MiB/s of each and the ratios.
//
//     geometrypoolBench [models = 10000] [KiB per model = 100] [work folder = /tmp]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kxBenchTargets.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"

namespace {

// The pool name serves three places that must agree: the folder filled under the double's state
// directory, the curl URL and the dump command. kTarget differs from it, so the restore never
// writes into the pool that was dumped.
const char* const kPool = "geom_091d232caeae2c0d2e4e63b031534c5b";
const char* const kTarget = "geom_b000000000000000000000000000000a";

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Exit code of command (run by /bin/sh) and its duration.
int timed(const std::string& command, double& elapsed) {
    const auto start = std::chrono::steady_clock::now();
    // The time covers the shell and process start as well as the work itself, for curl and the
    // program alike.
    const int status = std::system(command.c_str());
    elapsed = seconds(start);
    // std::system returns a wait status, not an exit code. A command ended by a signal gives -1,
    // so callers that compare with 0 count it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string digestOf(const std::string& bytes) {
    std::string header;
    // The label comes from whether header is still empty, not from type, so Md5 must stay first.
    // The result has the form md5=<base64>,sha256=<base64>.
    for (auto type : {kx::kxIoDeviceHash::Md5, kx::kxIoDeviceHash::Sha256}) {
        kx::kxIoDeviceHash hash(type);
        hash.beginDelegation(nullptr, kx::kxIoDevice::Write);
        hash.writeBytes(bytes.data(), bytes.size());
        hash.endDelegation();
        header += (header.empty() ? "md5=" : ",sha256=") + hash.getDigestBase64();
    }
    return header;
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned models = argc > 1 ? static_cast<unsigned>(std::stoul(argv[1])) : 10000;
    const size_t kib = argc > 2 ? std::stoul(argv[2]) : 100;
    const kxtest::TempFolder scratch("geometrypoolbench", argc > 3 ? argv[3] : "");
    const std::string& root = scratch.path();
    const std::string home = root + "/home";
    // The environment is set before the first command runs, because processes started through
    // std::system inherit it. HOME then lies in the scratch folder and not in the user's own.
    kx::kxDirUtils::MkpathUtf8(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PERLANTH_CIPHER_KEY_FILE", (home + "/cipher.key").c_str(), 1);
    ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(48, 'z').c_str(), 1);

    // A failed command is counted and the run goes on, so the remaining figures are still printed.
    int failures = 0;
    kxbench::Targets targets;
    {
        kxtest::TestPeer directory("directory/directory_double.py");
        if (!directory.isRunning()) {
            std::fprintf(stderr, "directory double: %s\n", directory.startError().c_str());
            return 1;
        }
        const std::string program = KX_PERLANTH_PROGRAM;
        // Each command truncates out.log, so it holds the output of the last program call only.
        const std::string quiet = " > " + root + "/out.log 2>&1";
        if (std::system(("echo key | " + program + " directory registerapikey nick " + directory.baseUrl() +
                         "/directory -" + quiet)
                            .c_str()) != 0) {
            std::fprintf(stderr, "cannot register the directory\n");
            return 1;
        }
        // Each model: source-model data and generation data of half the size each, random bytes.
        std::mt19937 random(11);
        // The generator has a fixed seed, so equal arguments give the same bytes and digests on
        // each run.
        uint64_t modelBytes = 0;
        const std::string pool = directory.stateDir() + "/geometrypool/" + kPool;
        for (unsigned i = 0; i < models; ++i) {
            // The offset keeps the folder names equally long: with 10000 models they run from
            // m1000000 to m1009999.
            const std::string folder = pool + "/sourcemodels/m" + std::to_string(1000000 + i);
            kx::kxDirUtils::MkpathUtf8(folder);
            std::string meta = "{\"digest\": {";
            for (const char* name : {"sourcemodeldata", "generationdata"}) {
                // Half a KiB per requested KiB: for 100 each file gets 51200 bytes, and the two
                // together 102400.
                std::string bytes(kib * 512, '\0');
                for (char& c : bytes) c = static_cast<char>(random());
                writeFile(folder + "/" + name + ".bin", bytes);
                // A comma is written only when the text does not end in the opening brace, that
                // is, before the second entry.
                meta += std::string(meta.back() == '{' ? "" : ", ") + "\"" + name + "\": \"" +
                        digestOf(bytes) + "\"";
                modelBytes += bytes.size();
            }
            writeFile(folder + "/meta.json", meta + "}}");
        }
        // Only the model data counts, not meta.json or the dump's framing. The same figure divides
        // every time below, so the rates compare directly.
        const double mib = static_cast<double>(modelBytes) / 1048576.0;
        const std::string dump = root + "/pool.dump";
        const std::string url =
            directory.baseUrl() + "/directory/api/backend/geometrypool/" + kPool + "/dump";

        double curlGet = 0, dumpTime = 0, md5Time = 0, curlPost = 0, restoreTime = 0;
        // With -f curl exits non-zero on an HTTP error status, so an error reply is not timed as a
        // good transfer.
        if (timed("curl -sf -o " + root + "/curl.dump '" + url + "'", curlGet) != 0) ++failures;
        // The dump has to come before the next three steps, since md5sum, the POST and the restore
        // all read the file it writes.
        if (timed(program + " generator geometrypool dump " + dump + " " + kPool + " nick" + quiet,
                  dumpTime) != 0) {
            std::fprintf(stderr, "dump failed, see %s/out.log\n", root.c_str());
            ++failures;
        }
        if (timed("md5sum " + dump + " > /dev/null", md5Time) != 0) ++failures;
        if (timed("curl -sf -o /dev/null -F 'dump=@" + dump + "' '" + directory.baseUrl() +
                      "/_double/multipart'",
                  curlPost) != 0) {
            ++failures;
        }
        if (timed(program + " generator geometrypool restore " + dump + " " + kTarget + " nick -w 4" + quiet,
                  restoreTime) != 0) {
            std::fprintf(stderr, "restore failed, see %s/out.log\n", root.c_str());
            ++failures;
        }
        std::printf("%u models, %.1f MiB of model data\n", models, mib);
        std::printf(
            "dump     %7.2f s %8.1f MiB/s | curl GET of the stream %7.2f s %8.1f MiB/s | ratio %.2f\n",
            dumpTime, mib / dumpTime, curlGet, mib / curlGet, dumpTime / curlGet);
        std::printf(
            "restore  %7.2f s %8.1f MiB/s | curl POST of the dump  %7.2f s %8.1f MiB/s | ratio %.2f\n",
            restoreTime, mib / restoreTime, curlPost, mib / curlPost, restoreTime / curlPost);
        std::printf("md5sum of the dump %.2f s %.1f MiB/s\n", md5Time, mib / md5Time);
        // A ratio above 1 means slower than curl: 3 s against 2 s gives 1.5. No limit is passed
        // with it.
        targets.report("dump / curl GET", dumpTime / curlGet);
        targets.report("restore / curl POST", restoreTime / curlPost);
    }
    return targets.exitCode(failures == 0 ? 0 : 1);
}
