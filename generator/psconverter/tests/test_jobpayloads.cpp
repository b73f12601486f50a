/*
 * Checks the binary payloads that carry a job and its result, in both directions. One sample job
 * and one sample result are encoded and decoded again, then compared byte for byte with stored
 * golden files, so a symmetric change to encoder and decoder is noticed too. The remaining tests
 * damage good payloads by truncation, extra bytes or patched lengths, and require the decoder to
 * refuse them without leaving usable data behind. The samples and the golden files belong
 * together: changing a sample value means the stored bytes no longer match.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generator/psconverter/records/JobPayloads.h"
#include "gravik/kxJson2Variant.h"

namespace {

using namespace tq::server::structure;
using kx::kxVariant;

// Uses EXPECT, not ASSERT, because a fatal assertion can only stand in a function returning void.
// Text that is valid JSON but no object yields an empty map without a failure here.
kxVariant::kxVariantMapImpl parseMap(const std::string& text) {
    kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error;
    return value.isMap() ? *value.toMap() : kxVariant::kxVariantMapImpl();
}

// Most fields get a value that differs from its neighbours, so two swapped fields show up. The
// flags left unset, such as extractfeatures, are expected to come back false in the golden test.
ipc::Job sampleJob() {
    ipc::Job job;
    job.uniqueId = "u1";
    job.convResultDescriptor = "u1";
    job.file = "/jobs/a.obj";
    job.tempFolder = "/tmp/run";
    job.cacheFolder = "/cache";
    job.copyBeforeLoadFlag = true;
    job.copyBeforeLoadStartIdx = 7;
    // Needs more than 32 bits: cut down to 32, this value would read back as 0.
    job.copyBeforeLoadByteCount = 1ull << 40;
    job.logFile = "/jobs/j.log";
    job.convResult = "/jobs/out/r.json";
    job.geometryLevel = 0x14;
    job.workerMaxRamLimit = 4096;
    job.workerMaxTimeLimit = 600;
    job.workerMaxThreadLimit = 3;
    job.computeaabb = true;
    job.extractannot = true;
    job.extractmetadata = true;
    job.fixInvalidXFormsMode = ipc::FixXFormsAlways;
    job.inputUnit = ipc::UnitAuto;
    job.outputUnit = ipc::UnitM;
    job.extracthiddenobjects = true;
    job.jobResultBufferSize = 1 << 20;
    job.forceconversion = true;
    job.overrideColor = "#ff0000";
    job.geometrySettings = parseMap(R"({"tessellation":{"maxsag":0.5},"name":"x"})");
    return job;
}

// The sizes have to agree with the bytes, or encodeResult refuses the result: convresultSize 2 for
// the two braces, hdWrittenBytes 3 for h, d and the zero byte.
ConversionJobResult sampleResult() {
    ConversionJobResult result;
    result.id = "u1";
    result.convinfo = R"({"infos":{}})";
    result.convresultBytes = {'{', '}'};
    result.convresultSize = 2;
    result.md5 = "bWQ1";
    result.sha256 = "c2hh";
    result.timings = parseMap(R"({"total":12,"3- update ps":4})");
    result.success = true;
    SourceModelResult inMemory;
    inMemory.blobInfo.id = "AAE";
    // The zero byte shows that the data is carried by length; a copy that stops at a terminator
    // would lose it.
    inMemory.hdData = {'h', 'd', '\0'};
    inMemory.blobInfo.hdWrittenBytes = 3;
    inMemory.blobInfo.hdRawBytes = 30;
    // This model's blob is given by path only. Its blobData stays empty and has to be empty after
    // decoding too.
    inMemory.blobPath = "/tmp/run/0001.zorvoblob";
    inMemory.blobInfo.blobWrittenBytes = 99;
    inMemory.blobInfo.blobRawBytes = 300;
    inMemory.blobInfo.blobMd5 = "Yg==";
    // The x in the raw string delimiter is needed: the key ends in a parenthesis followed by a
    // quote, which would close a plain raw string too early.
    inMemory.statistics = parseMap(R"x({"0- contour extraction (ms)":3})x");
    // message and empty are set so that the round trip can show they are left out of the payload
    // and come back with their defaults.
    inMemory.message = "not carried";
    inMemory.empty = true;
    // A model that failed: an error and an id, but no data, so the encoding of empty fields after
    // a filled model is covered as well.
    SourceModelResult failed;
    failed.error = "ME_ProcessingError : boom";
    failed.blobInfo.id = "AAI";
    result.sourceModels = {inMemory, failed};
    return result;
}

TEST(JobPayloads, JobRoundTripKeepsEveryField) {
    const ipc::Job job = sampleJob();
    std::vector<char> payload;
    ASSERT_TRUE(ipc::encodeJob(job, payload));
    ipc::Job back;
    ASSERT_TRUE(ipc::decodeJob(payload, back));
    kxVariant::kxVariantMapImpl a;
    kxVariant::kxVariantMapImpl b;
    // The two jobs are compared through the option maps written from them; the checks below then
    // look at single fields directly, so they do not depend on what writeJobOptions puts in the
    // map.
    ipc::writeJobOptions(job, a);
    ipc::writeJobOptions(back, b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(back.convResultDescriptor, "u1");
    EXPECT_EQ(back.tempFolder, "/tmp/run");
    EXPECT_EQ(back.cacheFolder, "/cache");
    EXPECT_EQ(back.copyBeforeLoadStartIdx, 7u);
    EXPECT_EQ(back.copyBeforeLoadByteCount, 1ull << 40);
    EXPECT_EQ(back.workerMaxRamLimit, 4096u);
    EXPECT_EQ(back.workerMaxTimeLimit, 600u);
    EXPECT_EQ(back.workerMaxThreadLimit, 3u);
    EXPECT_EQ(back.jobResultBufferSize, 1u << 20);
    EXPECT_EQ(back.fixInvalidXFormsMode, ipc::FixXFormsAlways);
    EXPECT_EQ(back.geometrySettings, job.geometrySettings);
}

// Binary mode keeps line-end translation away from the bytes. A file that cannot be opened gives
// an empty vector rather than an error, which is why the callers first assert that the result is
// not empty.
std::vector<char> goldenPayload(const char* name) {
    std::ifstream file(std::string(KX_PSCONVERTER_GOLDEN) + "/" + name, std::ios::binary);
    return std::vector<char>{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// golden/job.payload: the sample job.
TEST(JobPayloads, GoldenJobPayloadDecodesAndIsWhatTheEncoderGives) {
    const std::vector<char> golden = goldenPayload("job.payload");
    ASSERT_FALSE(golden.empty());
    const ipc::Job job = sampleJob();
    std::vector<char> payload;
    ASSERT_TRUE(ipc::encodeJob(job, payload));
    // Equality of the raw bytes pins field order, widths and length prefixes. A round trip alone
    // would still pass if both sides changed in the same way.
    EXPECT_EQ(payload, golden);

    ipc::Job back;
    // Decodes the stored bytes, not the ones just encoded, so payloads written earlier must stay
    // readable.
    ASSERT_TRUE(ipc::decodeJob(golden, back));
    kxVariant::kxVariantMapImpl expected;
    kxVariant::kxVariantMapImpl read;
    ipc::writeJobOptions(job, expected);
    ipc::writeJobOptions(back, read);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(back.convResultDescriptor, "u1");
    EXPECT_EQ(back.tempFolder, "/tmp/run");
    EXPECT_EQ(back.cacheFolder, "/cache");
    EXPECT_TRUE(back.copyBeforeLoadFlag);
    EXPECT_EQ(back.copyBeforeLoadStartIdx, 7u);
    EXPECT_EQ(back.copyBeforeLoadByteCount, 1ull << 40);
    EXPECT_EQ(back.geometryLevel, 0x14u);
    EXPECT_EQ(back.workerMaxRamLimit, 4096u);
    EXPECT_EQ(back.workerMaxTimeLimit, 600u);
    EXPECT_EQ(back.workerMaxThreadLimit, 3u);
    EXPECT_TRUE(back.computeaabb);
    EXPECT_FALSE(back.extractfeatures);
    EXPECT_TRUE(back.extractannot);
    EXPECT_FALSE(back.experimentalextractannotcapture);
    EXPECT_TRUE(back.extractmetadata);
    EXPECT_EQ(back.fixInvalidXFormsMode, ipc::FixXFormsAlways);
    EXPECT_EQ(back.inputUnit, uint32_t(ipc::UnitAuto));
    EXPECT_EQ(back.outputUnit, uint32_t(ipc::UnitM));
    EXPECT_FALSE(back.extractlinkmetadata);
    EXPECT_TRUE(back.extracthiddenobjects);
    EXPECT_EQ(back.jobResultBufferSize, 1u << 20);
    EXPECT_TRUE(back.forceconversion);
    EXPECT_EQ(back.overrideColor, "#ff0000");
    EXPECT_EQ(back.geometrySettings, job.geometrySettings);
}

TEST(JobPayloads, EmptySettingsMapTravelsAsAnEmptyObject) {
    ipc::Job job = sampleJob();
    job.geometrySettings.clear();
    std::vector<char> payload;
    ASSERT_TRUE(ipc::encodeJob(job, payload));
    // The settings are the last field, as a 4-byte length with the low byte first and then the
    // text. For an empty map that is 2, 0, 0, 0 and the two braces, 6 bytes in all.
    const std::string tail(payload.end() - 6, payload.end());
    // The explicit length of 6 is needed, since the string constructor would otherwise stop at the
    // first zero byte.
    EXPECT_EQ(tail, std::string("\x02\0\0\0{}", 6));
    ipc::Job back;
    EXPECT_TRUE(ipc::decodeJob(payload, back));
    EXPECT_EQ(back.uniqueId, "u1");
}

TEST(JobPayloads, BadJobPayloadsGiveADefaultJob) {
    std::vector<char> good;
    ASSERT_TRUE(ipc::encodeJob(sampleJob(), good));
    std::vector<std::vector<char>> bad;
    // Runs from 0 bytes to one short of the full size, so a cut falls inside each field and on
    // each border between fields.
    for (size_t n = 0; n < good.size(); ++n) {
        bad.emplace_back(good.begin(), good.begin() + n);  // truncated at every length
    }
    bad.push_back(good);
    bad.back().push_back('x');  // trailing byte
    // Replace the settings text by an empty one, and by one that is not JSON.
    ipc::Job job = sampleJob();
    // With an empty map the payload is known to end in the 6 bytes of "{}" and its length, so the
    // settings can be cut off and replaced without parsing the rest.
    job.geometrySettings.clear();
    std::vector<char> base;
    ASSERT_TRUE(ipc::encodeJob(job, base));
    std::vector<char> noText(base.begin(), base.end() - 6);
    // Length 0 with no text is refused: even an empty map must be sent as "{}".
    noText.insert(noText.end(), {0, 0, 0, 0});
    bad.push_back(noText);
    std::vector<char> notJson(base.begin(), base.end() - 6);
    notJson.insert(notJson.end(), {2, 0, 0, 0, '{', '['});
    bad.push_back(notJson);
    std::vector<char> notObject(base.begin(), base.end() - 6);
    // "[]" is valid JSON with a correct length, so only the check for an object can refuse it.
    notObject.insert(notObject.end(), {2, 0, 0, 0, '[', ']'});
    bad.push_back(notObject);
    for (const std::vector<char>& payload : bad) {
        // Starts from a filled job on purpose. The empty fields below then prove that a failed
        // decode resets its output instead of leaving old values in it.
        ipc::Job back = sampleJob();
        EXPECT_FALSE(ipc::decodeJob(payload, back)) << payload.size();
        EXPECT_TRUE(back.uniqueId.empty());
        EXPECT_TRUE(back.file.empty());
        EXPECT_TRUE(back.geometrySettings.empty());
    }
}

TEST(JobPayloads, ResultRoundTrip) {
    const ConversionJobResult result = sampleResult();
    std::vector<char> payload;
    ASSERT_TRUE(ipc::encodeResult(result, payload));
    ConversionJobResult back;
    ASSERT_TRUE(ipc::decodeResult(payload, back));
    EXPECT_EQ(back.id, "u1");
    EXPECT_TRUE(back.success);
    EXPECT_EQ(back.convinfo, result.convinfo);
    EXPECT_EQ(back.convresultBytes, result.convresultBytes);
    EXPECT_EQ(back.convresultSize, 2);
    EXPECT_EQ(back.md5, "bWQ1");
    EXPECT_EQ(back.sha256, "c2hh");
    EXPECT_EQ(back.timings, result.timings);
    ASSERT_EQ(back.sourceModels.size(), 2u);
    const SourceModelResult& first = back.sourceModels.front();
    EXPECT_EQ(first.hdData, std::vector<char>({'h', 'd', '\0'}));
    EXPECT_TRUE(first.blobData.empty());
    EXPECT_EQ(first.blobPath, "/tmp/run/0001.zorvoblob");
    EXPECT_EQ(first.blobInfo.id, "AAE");
    EXPECT_EQ(first.blobInfo.hdRawBytes, 30u);
    EXPECT_EQ(first.blobInfo.blobWrittenBytes, 99u);
    EXPECT_EQ(first.blobInfo.blobRawBytes, 300u);
    EXPECT_EQ(first.blobInfo.blobMd5, "Yg==");
    EXPECT_EQ(first.statistics, result.sourceModels.front().statistics);
    EXPECT_TRUE(first.message.empty());  // not carried
    EXPECT_FALSE(first.empty);
    EXPECT_EQ(back.sourceModels.back().error, "ME_ProcessingError : boom");
    // Holds although message was lost on the way, so byteSize cannot be counting the message.
    EXPECT_EQ(back.byteSize(), result.byteSize());
}

// golden/result.payload: the sample result.
TEST(JobPayloads, GoldenResultPayloadDecodesAndIsWhatTheEncoderGives) {
    const std::vector<char> golden = goldenPayload("result.payload");
    ASSERT_FALSE(golden.empty());
    const ConversionJobResult result = sampleResult();
    std::vector<char> payload;
    ASSERT_TRUE(ipc::encodeResult(result, payload));
    EXPECT_EQ(payload, golden);

    ConversionJobResult back;
    ASSERT_TRUE(ipc::decodeResult(golden, back));
    EXPECT_EQ(back.id, "u1");
    EXPECT_TRUE(back.success);
    EXPECT_EQ(back.convinfo, result.convinfo);
    EXPECT_TRUE(back.convresultPath.empty());
    EXPECT_EQ(back.convresultSize, 2);
    EXPECT_EQ(back.convresultBytes, result.convresultBytes);
    EXPECT_EQ(back.md5, "bWQ1");
    EXPECT_EQ(back.sha256, "c2hh");
    EXPECT_EQ(back.timings, result.timings);
    ASSERT_EQ(back.sourceModels.size(), 2u);
    const SourceModelResult& first = back.sourceModels.front();
    EXPECT_TRUE(first.error.empty());
    EXPECT_EQ(first.blobInfo.id, "AAE");
    EXPECT_EQ(first.blobInfo.hdWrittenBytes, 3u);
    EXPECT_EQ(first.blobInfo.hdRawBytes, 30u);
    EXPECT_EQ(first.blobPath, "/tmp/run/0001.zorvoblob");
    EXPECT_EQ(first.blobInfo.blobMd5, "Yg==");
    EXPECT_EQ(first.blobInfo.blobWrittenBytes, 99u);
    EXPECT_EQ(first.blobInfo.blobRawBytes, 300u);
    EXPECT_EQ(first.statistics, result.sourceModels.front().statistics);
    EXPECT_EQ(first.hdData, std::vector<char>({'h', 'd', '\0'}));
    EXPECT_TRUE(first.blobData.empty());
    const SourceModelResult& failed = back.sourceModels.back();
    EXPECT_EQ(failed.error, "ME_ProcessingError : boom");
    EXPECT_EQ(failed.blobInfo.id, "AAI");
    EXPECT_TRUE(failed.statistics.empty());
    EXPECT_TRUE(failed.hdData.empty());
}

TEST(JobPayloads, ResultOnDiskCarriesOnlyItsPath) {
    ConversionJobResult result;
    result.id = "u2";
    result.convresultPath = "/jobs/out/r.json";
    // A size without bytes is accepted here because the result names a path; the size then
    // describes the file on disk.
    result.convresultSize = 1234;
    std::vector<char> payload;
    ASSERT_TRUE(ipc::encodeResult(result, payload));
    // Nothing after the flag: no bytes, no source model.
    EXPECT_EQ(payload.back(), 0);
    ConversionJobResult back;
    ASSERT_TRUE(ipc::decodeResult(payload, back));
    EXPECT_TRUE(back.convresultBytes.empty());
    EXPECT_EQ(back.convresultSize, 1234);
    EXPECT_EQ(back.convresultPath, "/jobs/out/r.json");
    EXPECT_TRUE(back.sourceModels.empty());
}

TEST(JobPayloads, EncoderRefusesSizesThatDisagreeWithTheBytes) {
    ConversionJobResult result = sampleResult();
    result.convresultSize = 5;
    std::vector<char> payload;
    EXPECT_FALSE(ipc::encodeResult(result, payload));
    // Starting over from the sample removes the first mismatch, so the second refusal can only
    // come from hdWrittenBytes, 2 against 3 bytes of data.
    result = sampleResult();
    result.sourceModels.front().blobInfo.hdWrittenBytes = 2;
    EXPECT_FALSE(ipc::encodeResult(result, payload));
    // Neither refused call may leave a partly written payload behind.
    EXPECT_TRUE(payload.empty());
}

TEST(JobPayloads, BadResultPayloadsLoseTheirId) {
    std::vector<char> good;
    ASSERT_TRUE(ipc::encodeResult(sampleResult(), good));
    std::vector<std::vector<char>> bad;
    for (size_t n = 0; n < good.size(); ++n) {
        bad.emplace_back(good.begin(), good.begin() + n);
    }
    bad.push_back(good);
    bad.back().push_back('x');
    // A huge source-model count and a huge convresult size, both with few bytes behind them.
    ConversionJobResult small;
    small.id = "u3";
    std::vector<char> base;
    ASSERT_TRUE(ipc::encodeResult(small, base));
    // Offset of the 8-byte count for the id "u3" with the other texts empty: 4 + 2 for the id's
    // length and characters, and 31 in total. A longer id or any other text would move it.
    const size_t countAt = 4 + 2 + 1 + 4 + 4 + 8 + 4 + 4;
    std::vector<char> hugeCount = base;
    // The largest 64-bit value. A decoder that sized a container from it before looking at the
    // bytes left would throw instead of returning false.
    const uint64_t count = ~0ull;
    std::memcpy(&hugeCount[countAt], &count, 8);
    bad.push_back(hugeCount);
    std::vector<char> hugeSize = base;
    const int64_t size = int64_t(1) << 60;
    // The 8-byte size starts at 31 - 16 = 15, as the size itself and two 4-byte fields lie between
    // it and the count.
    std::memcpy(&hugeSize[countAt - 16], &size, 8);
    // The last byte is the flag for bytes that follow. Set to 1, it makes the payload promise 2^60
    // bytes with nothing behind it.
    hugeSize.back() = 1;
    bad.push_back(hugeSize);
    // Copied from hugeSize to keep the flag at 1, so the negative size is really used as a length.
    // Taken as unsigned, -1 would turn into a huge one.
    std::vector<char> negativeSize = hugeSize;
    const int64_t minus = -1;
    std::memcpy(&negativeSize[countAt - 16], &minus, 8);
    bad.push_back(negativeSize);
    for (const std::vector<char>& payload : bad) {
        ConversionJobResult back;
        EXPECT_FALSE(ipc::decodeResult(payload, back)) << payload.size();
        // Cuts after the first 6 bytes still contain the whole id "u1", yet it must not come out:
        // an empty id marks the result as unusable.
        EXPECT_TRUE(back.id.empty());
    }
}

}  // namespace
