// Result devices, result folders and their consolidation into one upload.
#include <set>

#include "JobsTestSupport.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"

namespace {

using jobstest::shell;
using Solver = tq::TaskwellWorker::TaskwellSolverInterface;

struct Upload {
    bool ok = false;
    uint64_t after = 0, before = 0;
    std::string sha256, md5, encoding, extension;
    std::set<std::string> extensions;
    int64_t count = 0;
    std::string bytes;
};

Upload consolidate(Solver& solver) {
    Upload upload;
    kx::kxIoDevice* device = nullptr;
    upload.ok =
        solver.consolidateResults(upload.after, upload.before, upload.sha256, upload.md5, upload.encoding,
                                  upload.extension, upload.extensions, upload.count, device);
    if (upload.ok && device != nullptr) {
        std::vector<char> block(1 << 16);
        size_t got = 0;
        while ((got = device->readBytes(block.data(), block.size())) > 0)
            upload.bytes.append(block.data(), got);
    }
    return upload;
}

bool writeResult(Solver& solver, const std::string& name, const std::string& data,
                 kx::MimeTypeInfo::Compressible choice = kx::MimeTypeInfo::eFromName) {
    std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
    if (!solver.getResultFileDevice(device, name, choice)) return false;
    return device->writeBytes(data.data(), data.size()) == data.size();
}

using kxtest::fileDigestBase64;

std::string text(size_t size) {
    std::string data(size, 'a');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7) % 23);
    return data;
}

TEST(Consolidation, TwoResultsMakeAZipWithItsDigests) {
    jobstest::SolverBench bench;
    ASSERT_TRUE(writeResult(bench.solver, "report.json", text(5000)));
    std::string folder;
    ASSERT_TRUE(bench.solver.getResultFileFolder(folder));
    kx::kxDirUtils::MkpathUtf8(folder + "/sub");
    jobstest::writeFile(folder + "/sub/a.png", std::string(300, '\x89'));
    const Upload upload = consolidate(bench.solver);
    ASSERT_TRUE(upload.ok);
    EXPECT_EQ(upload.extension, ".zip");
    EXPECT_EQ(upload.encoding, "identity");
    EXPECT_EQ(upload.count, 2);
    EXPECT_EQ(upload.before, 5300u);
    EXPECT_EQ(upload.after, upload.bytes.size());
    EXPECT_EQ(upload.extensions, (std::set<std::string>{"json", "png"}));
    const std::string zip = bench.tmp.path() + "/upload.zip";
    jobstest::writeFile(zip, upload.bytes);
    EXPECT_EQ(upload.md5, fileDigestBase64("md5sum", zip));
    EXPECT_EQ(upload.sha256, fileDigestBase64("sha256sum", zip));
    const std::string listing = shell("unzip -l '" + zip + "'");
    EXPECT_NE(listing.find("sub/a.png"), std::string::npos) << listing;
    EXPECT_NE(listing.find("report.json"), std::string::npos) << listing;
    EXPECT_TRUE(bench.solver.getResultFiles().empty());
}

TEST(Consolidation, OneCompressibleResultGoesOutAsBrotli) {
    jobstest::SolverBench bench;
    const std::string data = text(200000);
    ASSERT_TRUE(writeResult(bench.solver, "scene.svg", data));
    const Upload upload = consolidate(bench.solver);
    ASSERT_TRUE(upload.ok);
    EXPECT_EQ(upload.encoding, "br");
    EXPECT_EQ(upload.extension, ".svg");
    EXPECT_EQ(upload.before, data.size());
    EXPECT_EQ(upload.after, upload.bytes.size());
    EXPECT_LT(upload.after, data.size() / 4);
    const std::string compressed = bench.tmp.path() + "/upload.br";
    jobstest::writeFile(compressed, upload.bytes);
    EXPECT_EQ(shell("brotli -d -c '" + compressed + "'"), data);
    EXPECT_EQ(upload.sha256, fileDigestBase64("sha256sum", compressed));
}

TEST(Consolidation, OneImageIsSentAsItIs) {
    jobstest::SolverBench bench;
    const std::string image(4096, '\x42');
    ASSERT_TRUE(writeResult(bench.solver, "a.png", image));
    const Upload upload = consolidate(bench.solver);
    ASSERT_TRUE(upload.ok);
    EXPECT_EQ(upload.encoding, "identity");
    EXPECT_EQ(upload.extension, ".png");
    EXPECT_EQ(upload.before, image.size());
    EXPECT_EQ(upload.after, image.size());
    EXPECT_EQ(upload.bytes, image);
}

TEST(Consolidation, ResultsPastTheMemoryBudgetBecomeFiles) {
    jobstest::SolverBench bench;
    const std::string chunk = text(1 << 20);
    std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(bench.solver.getResultFileDevice(device, "r" + std::to_string(i) + ".bin",
                                                     kx::MimeTypeInfo::eNotCompressible));
        for (int mib = 0; mib < 20; ++mib)
            ASSERT_EQ(device->writeBytes(chunk.data(), chunk.size()), chunk.size());
        device.reset();
    }
    ASSERT_TRUE(bench.solver.finalizePreviousResultDevice());
    const auto& files = bench.solver.getResultFiles();
    ASSERT_EQ(files.size(), 3u);
    auto it = files.begin();
    EXPECT_NE(it->memoryBuffer, nullptr);
    ++it;
    EXPECT_NE(it->memoryBuffer, nullptr);  // the budget was still above 0
    ++it;
    ASSERT_NE(it->fileStream, nullptr);
    EXPECT_EQ(kx::kxDirUtils::ExtractFileExtension(it->fileStream->getFilePath(), false, 1), "res");
    EXPECT_EQ(bench.solver.getResultMemoryBudget(), 0);
    const Upload upload = consolidate(bench.solver);
    ASSERT_TRUE(upload.ok);
    EXPECT_EQ(upload.before, 60u << 20);
}

TEST(Consolidation, RefusalsAndTheirPublicErrors) {
    {
        jobstest::SolverBench bench;
        EXPECT_FALSE(consolidate(bench.solver).ok);
        EXPECT_EQ(bench.worker.getPublicErrors(), std::vector<std::string>{"FailToConsolidateResult"});
    }
    {
        jobstest::SolverBench bench;
        std::shared_ptr<kx::kxIoDeviceRandomAccess> held;
        ASSERT_TRUE(bench.solver.getResultFileDevice(held, "a.txt", kx::MimeTypeInfo::eCompressible));
        std::shared_ptr<kx::kxIoDeviceRandomAccess> next;
        EXPECT_FALSE(bench.solver.getResultFileDevice(next, "b.txt", kx::MimeTypeInfo::eCompressible));
        EXPECT_EQ(bench.worker.getPublicErrors(), std::vector<std::string>{"InternalError"});
    }
    {
        jobstest::SolverBench bench;
        std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
        EXPECT_FALSE(
            bench.solver.getResultFileDevice(device, "noextension", kx::MimeTypeInfo::eCompressible));
        EXPECT_FALSE(bench.solver.getResultFileDevice(device, "b.txt", kx::MimeTypeInfo::eCompressible));
        EXPECT_FALSE(consolidate(bench.solver).ok);
        EXPECT_EQ(bench.worker.getPublicErrors(),
                  (std::vector<std::string>{"InternalError", "InternalError", "FailToConsolidateResult"}));
    }
}

TEST(Consolidation, FoldersAreMadeOnceInTheWorkingFolder) {
    jobstest::SolverBench bench;
    std::string first, again, tmp;
    ASSERT_TRUE(bench.solver.getResultFileFolder(first));
    ASSERT_TRUE(bench.solver.getResultFileFolder(again));
    ASSERT_TRUE(bench.solver.getTmpWorkingFolder(tmp));
    EXPECT_EQ(first, again);
    EXPECT_NE(first, tmp);
    EXPECT_EQ(kx::kxDirUtils::ExtractFolder(first), bench.worker.getWorkingFolder());
    EXPECT_TRUE(kx::kxDirUtils::DirExistsUtf8(tmp));
}

TEST(ChunkAndSwapBuffer, SpillsPastItsBudgetAndReadsBackEveryByte) {
    jobstest::TempFolder tmp;
    kx::kxIoDeviceMemoryChunkAndSwapBuffer buffer(tmp.path(), 1000, 3000, 10000);
    const std::string data = text(25000);
    for (size_t i = 0; i < data.size(); i += 777) {
        const size_t n = std::min<size_t>(777, data.size() - i);
        ASSERT_EQ(buffer.writeBytes(data.data() + i, n), n);
    }
    EXPECT_TRUE(buffer.isSwapping());
    EXPECT_LE(buffer.getMemoryFootprint(), 10000u);
    ASSERT_TRUE(buffer.seek(0, kx::kxIoDeviceRandomAccess::FromBegin));
    std::string back(data.size(), '\0');
    EXPECT_EQ(buffer.readBytes(&back[0], back.size()), data.size());
    EXPECT_EQ(back, data);
    EXPECT_TRUE(buffer.atEnd());
    // Nothing of the swap file stays visible in the folder.
    std::vector<std::string> files;
    kx::kxDirUtils::GlobFileAndFolderUtf8(tmp.path(), &files, nullptr, {}, kx::kxDirUtils::GlobRecursive);
    EXPECT_TRUE(files.empty());
}

}  // namespace
