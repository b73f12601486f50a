/*
 * Downloads generation data from a test pool in its three request modes and checks what reaches
 * the callbacks, the cache folder, the statistics and the log. A test publishes blobs, optionally
 * with a fault in how they are served, then sends a JSON list of ids through
 * downloadGenerationData. The tests separate faults that cost one part, where the call still
 * returns true, from those that end the whole answer. They also pin down what stays on disk
 * afterwards: finished cache files, but no temporary ones.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "GendataTestSupport.h"
#include "generator/gendata/GenerationDataDownload.h"

namespace {

using gendatatest::hasLine;
using tq::server::downloadGenerationData;

// gtest builds a new fixture object for each test, so the statistics and the pool set-up are not
// carried from one test to the next.
class MultipartDownload : public gendatatest::PoolFixture {
protected:
    // The index count and the material byte both follow i, so a blob can be recognised by its
    // content: blob(2) has an icount of 6.
    zq::PsConverterBlob blob(uint32_t i) {
        zq::PsConverterBlob b;
        b.sourceModelId = gendatatest::sourceModelId(i);
        b.icount = 3 * i;
        b.materials = {{'m', static_cast<uint8_t>(i)}};
        return b;
    }
    // Blobs by id of a mode-1 request for ids; the verdict given to every blob.
    bool fetch(const std::string& body, std::map<std::string, uint32_t>& received, int32_t verdict = 0) {
        // The result is that of the whole answer, not of a single part: it can be true with parts
        // missing and false after some blobs were already delivered.
        return downloadGenerationData(
            *context, tq::server::RequestGenerationData, body,
            [&received, verdict](zq::PsConverterBlob& b, const kx::kxVariant::kxVariantMapImpl& stats,
                                 int64_t) {
                // Keyed by the id the blob itself carries, which need not be the one requested. A
                // second blob with the same id would overwrite the first.
                received[b.sourceModelId] = b.icount;
                EXPECT_EQ(stats.count("blob size raw (B)"), 1u);
                EXPECT_EQ(stats.count("blob size file (B)"), 1u);
                EXPECT_EQ(stats.count("total (ms)"), 1u);
                return verdict;
            },
            {}, nullptr, &statistics, nullptr);
    }
    tq::server::DownloadStatistics statistics;
};

// Follows three intact blobs from one request to the callback, the counters and the cache files.
TEST_F(MultipartDownload, BlobsReachTheCallbackAndTheCacheByRename) {
    for (uint32_t i = 1; i <= 3; ++i) publish(blob(i));
    std::map<std::string, uint32_t> received;
    const std::string ids = "[\"" + gendatatest::sourceModelId(1) + "\",\"" + gendatatest::sourceModelId(2) +
                            "\",\"" + gendatatest::sourceModelId(3) + "\"]";
    ASSERT_TRUE(fetch(ids, received));
    EXPECT_EQ(received.size(), 3u);
    EXPECT_EQ(received[gendatatest::sourceModelId(2)], 6u);
    // The three ids travel together, hence one request but three downloads.
    EXPECT_EQ(statistics.requestCount, 1u);
    EXPECT_EQ(statistics.downloadedCount, 3u);
    EXPECT_EQ(statistics.failedCount, 0u);
    EXPECT_EQ(statistics.downloadCompressedSize.getCount(), 3u);  // one sample per part
    // Key 00 02 5a: sub-folder "5a", file "00025a.zorvoblob", the compressed bytes as served.
    const std::string cached = parser.generatorCacheFolder + "/5a/00025a.zorvoblob";
    EXPECT_EQ(gendatatest::readFile(cached),
              gendatatest::readFile(poolFolder(gendatatest::sourceModelId(2)) + "/generationdata.bin"));
    EXPECT_EQ(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".zorvoblob").size(), 3u);
    // A file left under its temporary name would mean a write that was not completed by its
    // rename.
    EXPECT_TRUE(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".tmp").empty());
    const std::vector<std::string> requests = sourceModelRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("sourcemodeldata=none&generationdata=data"), std::string::npos);
}

// Four of the five requested ids fail, each in a different way, and none of them makes the call
// return false.
TEST_F(MultipartDownload, RefusedAndErrorPartsAreCountedAndTheAnswerGoesOn) {
    publish(blob(1));
    // The second argument changes how this one part is served; the blob itself stays valid.
    publish(blob(2), "{\"contenttype\": {\"generationdata\": \"text/plain\"}}");
    publish(blob(3), "{\"partname\": {\"generationdata\": \"other\"}}");
    publish(blob(4), "{\"lengthheader\": {\"generationdata\": \"many\"}}");
    const std::string id1 = gendatatest::sourceModelId(1), id2 = gendatatest::sourceModelId(2),
                      id3 = gendatatest::sourceModelId(3), id4 = gendatatest::sourceModelId(4);
    std::map<std::string, uint32_t> received;
    // The good blob is asked for last, so receiving it shows that reading went on past all four
    // failures.
    ASSERT_TRUE(
        fetch("[\"Missing\",\"" + id2 + "\",\"" + id3 + "\",\"" + id4 + "\",\"" + id1 + "\"]", received));
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(received.count(id1), 1u);
    EXPECT_EQ(statistics.failedCount, 4u);
    EXPECT_EQ(statistics.downloadedCount, 1u);
    const auto& lines = log.lines();
    EXPECT_TRUE(
        hasLine(lines, "WARNING:Error retrieving Missing got error, uuid Missing : unknown source model"));
    EXPECT_TRUE(hasLine(
        lines, "CRITICAL:Wrong content-type in filer response for part " + id2 + " got [text/plain]"));
    EXPECT_TRUE(hasLine(lines, "CRITICAL:Filer responsed with an unexpected part name other for " + id3));
    EXPECT_TRUE(hasLine(lines,
                        "CRITICAL:Fail to retrieve x-perlanth-uncompressed-data-length part header "
                        "generationdata->" +
                            id4 + " invalid size 'many'"));
    // Refused parts must not reach the cache, where a later run could pick them up.
    EXPECT_EQ(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".zorvoblob").size(), 1u);
}

TEST_F(MultipartDownload, FatalAnswers) {
    publish(blob(1));
    // The blob is published whole and cut only when served, so the failure arises while its part
    // is being read.
    publish(blob(2), "{\"truncate\": true}");
    const std::string id1 = gendatatest::sourceModelId(1), id2 = gendatatest::sourceModelId(2);
    std::map<std::string, uint32_t> received;
    // A body cut inside a part.
    EXPECT_FALSE(fetch("[\"" + id1 + "\",\"" + id2 + "\"]", received));
    EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:Got partial or invalid response"));
    // The first blob was complete before the cut, so it has been delivered and cached although the
    // call returns false. A caller has to expect partial results on failure.
    EXPECT_EQ(received.size(), 1u);
    EXPECT_TRUE(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".tmp").empty());
    EXPECT_EQ(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".zorvoblob").size(), 1u);
    // A blob callback answering an error stops the answer.
    log.clear();
    received.clear();
    EXPECT_FALSE(fetch("[\"" + id1 + "\"]", received, 2));
    EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:Got partial or invalid response"));
    // 1 is logged and the answer goes on.
    log.clear();
    // Verdict 1 costs only this blob, unlike 2 above: the call still returns true and leaves a
    // warning with the id.
    EXPECT_TRUE(fetch("[\"" + id1 + "\"]", received, 1));
    EXPECT_TRUE(hasLine(log.lines(), "WARNING:Fail to parse blob retrieved from Directory " + id1));
    // A status other than 200; an unknown mode sends nothing.
    directory.setFaults("[{\"path\": \"sourcemodel\", \"status\": 503}]");
    log.clear();
    EXPECT_FALSE(fetch("[\"" + id1 + "\"]", received));
    EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:Failed to download generation data: "));
    // With the fault gone, the next refusal can come only from the unknown mode.
    directory.clearFaults();
    const uint32_t before = statistics.requestCount;
    EXPECT_FALSE(downloadGenerationData(*context, 4, "[]", {}, {}, nullptr, &statistics, nullptr));
    // An unchanged request count shows that the call gave up before contacting the server.
    EXPECT_EQ(statistics.requestCount, before);
}

TEST_F(MultipartDownload, BlobUnderAnotherIdIsNotCached) {
    zq::PsConverterBlob stranger = blob(7);
    const std::string raw = gendatatest::blobBytes(stranger);
    const std::string id = gendatatest::sourceModelId(8);
    // Written by hand because publish files a blob under its own id; here the folder of id 8 has
    // to hold a blob that names id 7.
    gendatatest::writeFile(poolFolder(id) + "/generationdata.bin", gendatatest::brotli(raw));
    // The size stated is that of the raw bytes, not of the compressed file.
    gendatatest::writeFile(poolFolder(id) + "/meta.json",
                           "{\"uncompressedsize\":" + std::to_string(raw.size()) + "}");
    std::map<std::string, uint32_t> received;
    ASSERT_TRUE(fetch("[\"" + id + "\"]", received));
    EXPECT_EQ(received.count(stranger.sourceModelId), 1u);  // the receiver decides what to do with it
    // A cache file is found by its id, so storing this blob under 8 would hand out model 7 on
    // later lookups.
    EXPECT_TRUE(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".zorvoblob").empty());
    EXPECT_TRUE(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".tmp").empty());
}

// Covers the two other modes, whose parts go to an info callback and to a target buffer.
TEST_F(MultipartDownload, InfoAndSourceModelData) {
    publish(blob(1));
    const std::string id1 = gendatatest::sourceModelId(1);
    std::vector<std::string> infos;
    ASSERT_TRUE(downloadGenerationData(
        *context, tq::server::RequestGenerationInfo, "[\"" + id1 + "\",\"Missing\"]", {},
        [&infos](const std::string& name, kx::kxVariant::kxVariantMapImpl&) {
            infos.push_back(name);
            return true;
        },
        nullptr, &statistics, nullptr));
    // The unknown id does not reach the callback; it only raises the failed count.
    EXPECT_EQ(infos, std::vector<std::string>{id1});
    EXPECT_EQ(statistics.failedCount, 1u);

    gendatatest::writeFile(poolFolder(id1) + "/sourcemodeldata.bin", "high definition");
    // States 99 although the file has 15 bytes: the buffer, the end offset and the cache file
    // checked below follow the bytes served.
    gendatatest::writeFile(poolFolder(id1) + "/meta.json", "{\"uncompressedsize\": 99}");
    tq::server::SourceModelDataTarget target;
    ASSERT_TRUE(downloadGenerationData(*context, tq::server::RequestSourceModelData, "[\"" + id1 + "\"]", {},
                                       {}, &target, &statistics, nullptr));
    EXPECT_EQ(std::string(target.buffer.begin(), target.buffer.end()), "high definition");
    EXPECT_EQ(target.ids, std::vector<std::string>{id1});
    EXPECT_EQ(target.endOffsets, std::vector<uint64_t>{15});
    EXPECT_EQ(gendatatest::readFile(parser.generatorCacheFolder + "/5a/00015a.brreb"), "high definition");
    // Without a receiver of its kind a part is refused.
    infos.clear();
    // Both callbacks are empty and there is no target, so the info part is refused with a log
    // line, yet the call returns true.
    EXPECT_TRUE(downloadGenerationData(*context, tq::server::RequestGenerationInfo, "[\"" + id1 + "\"]", {},
                                       {}, nullptr, &statistics, nullptr));
    EXPECT_TRUE(
        hasLine(log.lines(), "CRITICAL:Filer responsed with an unexpected part name info for " + id1));
}

}  // namespace
