/*
 * Lets a test publish blobs into the directory double's state folder, run the code under test
 * through context, and then look at the logged requests, the log lines and the files left in the
 * generator cache. SetUp fills parser from the running double and the temporary folder and builds
 * context last, since context is constructed from parser. The free functions produce the bytes,
 * ids and files that both the fixture and the tests use, so expected and stored content come from
 * the same code.
 */
#pragma once
// Fixture of the generation-data tests: a directory double with one geometry pool, the build
// context over it (parameters filled by hand, a fresh working folder and generator cache) and
// helpers that write blobs into the pool the way the conversion stores them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/context/BackendParametersParser.h"
#include "generator/context/GenerationUtils.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "skimwaveCore/zqGeometryPoolManager.h"
#include "skimwaveCore/zqPsConverterBlob.h"

namespace gendatatest {

inline std::string brotli(const std::string& bytes) {
    std::string out;
    kx::kxIoDeviceByteContainer<std::string> sink(out);
    auto compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, 1, 0);
    compressor->beginDelegation(&sink, kx::kxIoDevice::Write);
    compressor->writeBytes(bytes.data(), bytes.size());
    // The compressor may hold back data until the delegation ends, so out is read only after this
    // call.
    compressor->endDelegation();
    return out;
}

inline std::string blobBytes(const zq::PsConverterBlob& blob) {
    std::string out;
    kx::kxIoDeviceByteContainer<std::string> sink(out);
    kx::kxVariant::kxVariantMapImpl stats;
    // A fixed duration makes repeated calls for the same blob give the same bytes, so a test can
    // recompute the length that publish declared.
    stats["total (ms)"] = kx::kxVariant(int64_t(3));
    blob.write(sink, stats);
    return out;
}

// The id text of source model i: base64 of three key bytes.
inline std::string sourceModelId(uint32_t i) {
    // The index fills two bytes, high byte first: 258 gives 1 and 2. Ids are distinct up to 65535.
    // Three bytes encode to four characters without padding, and the URL-safe alphabet has no
    // slash, so the id can serve as a folder name.
    const unsigned char key[3] = {static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i & 0xFF),
                                  0x5A};
    return kx::base64Encode(key, 3, kx::Base64CharSet::UrlSafeUnpadded);
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(path));
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be read right after the call.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::string content, error;
    kx::kxDirUtils::ReadFileUtf8(path, content, error);
    return content;
}

// Files under folder (recursively) whose name ends with suffix.
inline std::vector<std::string> filesEndingWith(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files, found;
    kx::kxDirUtils::GlobFileAndFolderUtf8(folder, &files, nullptr, {}, kx::kxDirUtils::GlobRecursive);
    for (const std::string& file : files) {
        // The length test must come first: for a name shorter than the suffix the subtraction
        // below would wrap around.
        if (file.size() >= suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(file);
    }
    return found;
}

class PoolFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body.
        ASSERT_TRUE(directory.isRunning()) << directory.startError();
        work = mTmp.path();
        parser.directoryUrl = kx::http::HttpUrl(directory.baseUrl() + "/directory");
        parser.geometryPoolId = "gp";
        parser.baseWorkingFolder = kx::kxDirUtils::JoinPath(work, "build");
        parser.generatorCacheFolder = kx::kxDirUtils::JoinPath(work, "cache");
        parser.workerCount = 4;
        parser.buildParameters.unit = 6;
        uint32_t existing = 0;
        zq::zqGeometryPoolManager::EnsureDataSubFolderExists(parser.generatorCacheFolder, existing, true);
        context = std::make_unique<tq::server::GenerationUtils>(parser);
    }
    // Runs before members of derived fixtures are destroyed, so context goes while they still
    // exist.
    void TearDown() override { context.reset(); }

    std::string poolFolder(const std::string& id) const {
        return directory.stateDir() + "/geometrypool/gp/sourcemodels/" + id;
    }
    // Stores blob (compressed) as the pool's generation data of its id, with its info document.
    void publish(const zq::PsConverterBlob& blob, const std::string& meta = "") {
        const std::string raw = blobBytes(blob);
        writeFile(poolFolder(blob.sourceModelId) + "/generationdata.bin", brotli(raw));
        writeFile(poolFolder(blob.sourceModelId) + "/info.json",
                  "{\"uncompressedsize\":" + std::to_string(raw.size()) + "}");
        // A given meta replaces only this document; info.json keeps the true length. One test
        // passes a truncate flag this way and expects a partial response.
        writeFile(poolFolder(blob.sourceModelId) + "/meta.json",
                  meta.empty() ? "{\"uncompressedsize\":" + std::to_string(raw.size()) + "}" : meta);
    }
    // Requests the double received on the source-model route, as their logged JSON lines.
    std::vector<std::string> sourceModelRequests() const {
        std::vector<std::string> found;
        for (const std::string& line : directory.requestLog()) {
            if (line.find("/sourcemodel?") != std::string::npos) found.push_back(line);
        }
        return found;
    }

    // Declared first, so it exists before the double starts and is destroyed after all other
    // members.
    kxtest::LogCapture log;
    kxtest::TestPeer directory{"directory/directory_double.py"};
    kxtest::TempFolder mTmp{"kxgendata"};
    std::string work;
    tq::server::BackendParametersParser parser;
    std::unique_ptr<tq::server::GenerationUtils> context;
};

inline bool hasLine(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; start includes the severity, as in "WARNING:".
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

}  // namespace gendatatest
