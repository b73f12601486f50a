// Wall time of the zip archive builder against `zip -r -5` on the same generated folder: half
// compressible text, half random bytes, in 4 MiB files.
//
//     kxZipBench [total MiB, default 256] [work folder, default $TMPDIR or /tmp]

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kxBenchTargets.h"
#include "kxZipFileBuilder.h"
#include "kxZipFileReader.h"
#include "kxZipFileTools.h"

namespace {

constexpr size_t kFileSize = 4 * 1024 * 1024;

bool writeFile(const std::string& path, const std::vector<char>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

void fillText(std::vector<char>& data, std::mt19937_64& random) {
    static const char* const kWords[] = {"vertex ", "buffer ",   "index ", "node ",  "mesh ",
                                         "render ", "job ",      "level ", "0.125 ", "1024 ",
                                         "\n",      "geometry ", "build ", "log "};
    data.clear();
    while (data.size() < kFileSize) {
        const char* word = kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
        for (const char* c = word; *c != '\0' && data.size() < kFileSize; ++c) data.push_back(*c);
    }
}

void fillRandom(std::vector<char>& data, std::mt19937_64& random) {
    data.resize(kFileSize);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t value = random();
        for (int b = 0; b < 8; ++b) data[i + b] = static_cast<char>(value >> (8 * b));
    }
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint64_t fileSize(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t totalMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 2 ? argv[2] : (tmp != nullptr ? tmp : "/tmp");
    const std::string work = base + "/kxZipBench." + std::to_string(::getpid());
    const std::string folder = work + "/data";
    if (::mkdir(work.c_str(), 0755) != 0 || ::mkdir(folder.c_str(), 0755) != 0) {
        std::fprintf(stderr, "Fail to create %s\n", folder.c_str());
        return 1;
    }

    const size_t files = std::max<size_t>(2, totalMiB * 1024 * 1024 / kFileSize);
    std::mt19937_64 random(42);
    std::vector<char> data;
    for (size_t i = 0; i < files; ++i) {
        const bool text = i % 2 == 0;
        text ? fillText(data, random) : fillRandom(data, random);
        char name[64];
        std::snprintf(name, sizeof(name), "/%s%03zu.%s", text ? "text" : "random", i, text ? "txt" : "bin");
        if (!writeFile(folder + name, data)) {
            std::fprintf(stderr, "Fail to write %s%s\n", folder.c_str(), name);
            return 1;
        }
    }
    std::printf("folder: %zu files of 4 MiB (%zu MiB), half text, half random bytes\n", files, files * 4);

    kx::initializeZipFileTools();
    const std::string ours = work + "/builder.zip";
    auto start = std::chrono::steady_clock::now();
    kx::zip::ZipFileBuilder builder;
    bool ok = builder.startZipArchiveCreation(ours, 5) &&
              builder.addFolder(folder, "data", true, kx::MimeTypeInfo::eCompressible) &&
              builder.finalizeZipArchiveCreation();
    const double builderTime = seconds(start);
    if (!ok) {
        kx::terminateZipFileTools();
        std::fprintf(stderr, "builder failed: %s\n", builder.getErrorMsg().c_str());
        return 1;
    }
    // A run that left files out is no run: the archive must list every file of the folder.
    kx::zip::ZipFileReader reader;
    std::vector<kx::zip::ZipFileReader::FileInfo> entries;
    ok = reader.openZipArchive(ours) && reader.getFileList(entries);
    reader.closeZipArchive();
    kx::terminateZipFileTools();
    size_t fileEntries = 0;
    for (const auto& entry : entries) fileEntries += entry.name.empty() || entry.name.back() != '/' ? 1 : 0;
    if (!ok || fileEntries != files) {
        std::fprintf(stderr, "builder archive holds %zu of %zu files: %s\n", fileEntries, files,
                     reader.getErrorMsg().c_str());
        return 1;
    }

    const std::string theirs = work + "/tool.zip";
    start = std::chrono::steady_clock::now();
    const std::string command = "cd '" + work + "' && zip -r -5 -q '" + theirs + "' data";
    const int rc = std::system(command.c_str());
    const double toolTime = seconds(start);
    if (rc != 0) {
        std::fprintf(stderr, "zip failed (%d)\n", WEXITSTATUS(rc));
        return 1;
    }

    std::printf("builder (level 5): %.3f s, %llu bytes\n", builderTime,
                static_cast<unsigned long long>(fileSize(ours)));
    std::printf("zip -r -5:         %.3f s, %llu bytes\n", toolTime,
                static_cast<unsigned long long>(fileSize(theirs)));
    std::printf("ratio builder/zip: %.3f\n", builderTime / toolTime);
    kxbench::Targets targets;
    targets.report("builder / zip", builderTime / toolTime);
    std::system(("rm -rf '" + work + "'").c_str());
    return targets.exitCode();
}
