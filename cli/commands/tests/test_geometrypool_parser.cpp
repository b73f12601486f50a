// The geometry-pool dump stream parser fed with multipart bodies made here, and the upload's pieces
// that need no directory: ranges, the "sourcemodellist" block, the conversion information and the
// checks of the dump's names and digests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "cli/commands/geometrypool/GeometryPoolDumpMultipartParser.h"
#include "cli/commands/geometrypool/SourceModelUploadFunctor.h"
#include "gravik/kxJson2Variant.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using Parser = tq::GeometryPoolDumpMultipartParser;

struct Part {
    std::string name;
    std::string fileName;  // empty: none
    std::vector<std::string> headers;
    std::string body;
};

const char* const kBoundary = "kxTestBoundary";

std::string multipart(const std::vector<Part>& parts) {
    std::string text;
    for (const Part& p : parts) {
        text += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (!p.fileName.empty()) text += "; filename=\"" + p.fileName + "\"";
        text += "\r\n";
        for (const std::string& h : p.headers) text += h + "\r\n";
        text += "\r\n" + p.body + "\r\n";
    }
    return text + "--" + kBoundary + "--\r\n";
}

Part start(int sourceModels = 0, int convResults = 0) {
    return {"startofstream",
            "",
            {},
            "{\"sourcemodelcount\":" + std::to_string(sourceModels) +
                ",\"convresultcount\":" + std::to_string(convResults) + "}"};
}
Part end() { return {"endofstream", "", {}, "{}"}; }
Part convResult(const std::string& body, long delta = 0) {
    return {"convresult", "", {"x-perlanth-data-length: " + std::to_string(long(body.size()) + delta)}, body};
}
Part data(const char* name, const std::string& id, const std::string& body, long delta = 0,
          bool digest = true) {
    Part p{name,
           id,
           {"x-perlanth-data-length: " + std::to_string(long(body.size()) + delta),
            "x-perlanth-uncompressed-data-length: 99"},
           body};
    if (digest) p.headers.push_back("Digest: md5=AAAAAAAAAAAAAAAAAAAAAA==,sha256=BB==");
    return p;
}
Part error(const std::string& body) { return {"error", "", {}, body}; }

struct Outcome {
    bool accepted = false;  // every write taken
    int32_t state = -1;
    uint64_t convResults = 0, sourceModels = 0;
    std::string written;
    std::vector<std::string> log;
};

Outcome feed(const std::vector<Part>& parts, size_t slice = 7) {
    Outcome out;
    kxtest::LogCapture log;
    std::vector<char> file;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(file);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    kx::http::HttpHeaders headers;
    std::vector<char> work;
    {
        Parser parser(headers, work, &stream);
        parser.setBoundary(kBoundary);
        const std::string body = multipart(parts);
        out.accepted = true;
        for (size_t at = 0; at < body.size() && out.accepted; at += slice) {
            const size_t n = std::min(slice, body.size() - at);
            out.accepted = parser.writeBytes(body.data() + at, n) == n;
        }
        out.accepted = out.accepted && parser.isAllDataConsumed();
        out.state = parser.getState();
        out.convResults = parser.getConvResultCount();
        out.sourceModels = parser.getSourceModelCount();
    }
    out.written.assign(file.begin(), file.end());
    out.log = log.lines();
    return out;
}

bool logged(const Outcome& o, const std::string& text) {
    for (const std::string& line : o.log) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(GeometryPoolDumpParser, CompleteStreamsReachStateSixWithTheirCounts) {
    struct Case {
        const char* what;
        std::vector<Part> parts;
        uint64_t convResults, sourceModels;
    } cases[] = {
        {"empty pool", {start(), end()}, 0, 0},
        {"results only", {start(0, 2), convResult("{\"a\":1}"), convResult(""), end()}, 2, 0},
        {"models",
         {start(2), data("sourcemodeldata", "m1", "abc"), data("generationdata", "m1", "xy"),
          data("sourcemodeldata", "m2", ""), data("generationdata", "m2", "z"), end()},
         0,
         2},
        {"both",
         {start(1, 1), convResult("{}"), data("sourcemodeldata", "m", "a"), data("generationdata", "m", "b"),
          end()},
         1,
         1},
        {"error ok", {start(), convResult("x"), error("{\"ok\":true}"), end()}, 1, 0},
        {"error ok as number", {start(), error("{\"ok\":1}"), end()}, 0, 0},
        {"error first", {error("{\"ok\":true}"), end()}, 0, 0},
        {"unknown start keys", {{"startofstream", "", {}, "not json"}, end()}, 0, 0},
    };
    for (const Case& c : cases) {
        const Outcome o = feed(c.parts);
        EXPECT_TRUE(o.accepted) << c.what << (o.log.empty() ? "" : o.log.front());
        EXPECT_EQ(o.state, Parser::Complete) << c.what;
        EXPECT_EQ(o.convResults, c.convResults) << c.what;
        EXPECT_EQ(o.sourceModels, c.sourceModels) << c.what;
    }
}

TEST(GeometryPoolDumpParser, WritesTheRecordsOfTheDumpFile) {
    const Outcome o = feed({start(1, 1), convResult("{}"), data("sourcemodeldata", "id", "abc"),
                            data("generationdata", "id", "Z"), end()});
    ASSERT_TRUE(o.accepted);
    std::string expected;
    auto u64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) expected.push_back(char((v >> (8 * i)) & 0xff));
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) expected.push_back(char((v >> (8 * i)) & 0xff));
    };
    auto text = [&](const std::string& t) {
        u32(uint32_t(t.size()));
        expected += t;
    };
    u64(2);
    expected += "{}";
    text("id");
    u64(3);
    u64(99);
    u32(1);
    text("md5=AAAAAAAAAAAAAAAAAAAAAA==,sha256=BB==");
    expected += "abc";
    u64(1);
    u64(99);
    u32(1);
    text("md5=AAAAAAAAAAAAAAAAAAAAAA==,sha256=BB==");
    expected += "Z";
    EXPECT_EQ(o.written, expected);
}

TEST(GeometryPoolDumpParser, RefusesWhatBreaksTheStream) {
    const Part sm = data("sourcemodeldata", "m", "abc");
    const Part gd = data("generationdata", "m", "de");
    struct Case {
        const char* what;
        std::vector<Part> parts;
        const char* message;
    } cases[] = {
        {"convresult first", {convResult("x")}, "Stream inconsistency"},
        {"convresult after a model", {start(), sm, gd, convResult("x")}, "Stream inconsistency"},
        {"two source models in a row", {start(), sm, sm}, "Stream inconsistency"},
        {"generation data first", {start(), gd}, "Stream inconsistency"},
        {"generation data of another model",
         {start(), sm, data("generationdata", "other", "de")},
         "Stream inconsistency"},
        {"source model without a name", {start(), data("sourcemodeldata", "", "a")}, "Stream inconsistency"},
        {"two starts", {start(), start()}, "Stream inconsistency"},
        {"end before the start", {end()}, "Stream inconsistency"},
        {"end inside a model", {start(), sm, end()}, "Stream inconsistency"},
        {"half record: error inside a model",
         {start(), sm, error("{\"ok\":true}"), end()},
         "Stream inconsistency"},
        {"end twice", {start(), end(), end()}, "Stream inconsistency"},
        {"body one byte short",
         {start(), data("sourcemodeldata", "m", "abc", 1)},
         "Stream inconsitency, expected part size != received part size, delta=1"},
        {"body one byte long",
         {start(), data("sourcemodeldata", "m", "abc", -1)},
         "Stream inconsitency, expected part size != received part size, delta=-1"},
        {"convresult one byte long", {start(), convResult("abc", -1)}, "delta=-1"},
        {"missing digest",
         {start(), data("sourcemodeldata", "m", "abc", 0, false)},
         "Fail to retrieve digests sourcemodeldata->m"},
        {"missing size",
         {start(), {"convresult", "", {}, "x"}},
         "Fail to retrieve size convresult-> missing size"},
        {"bad raw size",
         {start(), {"sourcemodeldata", "m", {"x-perlanth-data-length: 1"}, "x"}},
         "Fail to retrieve raw size sourcemodeldata->m missing size"},
        {"bad size",
         {start(), {"sourcemodeldata", "m", {"x-perlanth-data-length: -1"}, "x"}},
         "Fail to retrieve compressed size sourcemodeldata->m invalid size '-1'"},
        {"api error",
         {start(), error("{\"ok\":false}")},
         "Geometry pool dump stream is incomplete, got an api error"},
        {"api error without ok", {start(), error("")}, "got an api error"},
        {"unknown part", {start(), {"info", "", {}, "{}"}}, "Unexpected part info"},
    };
    for (const Case& c : cases) {
        const Outcome o = feed(c.parts);
        EXPECT_FALSE(o.accepted) << c.what;
        EXPECT_TRUE(logged(o, c.message)) << c.what << ": " << (o.log.empty() ? "no log" : o.log.front());
    }
}

TEST(GeometryPoolDumpParser, AStreamWithoutItsEndIsNotComplete) {
    const Outcome o = feed({start(), convResult("x")});
    EXPECT_EQ(o.state, Parser::ConvResults);
    EXPECT_EQ(o.convResults, 1u);
}

TEST(GeometryPoolUpload, RangesOfAThousand) {
    using Ranges = std::vector<tq::SourceModelUploadFunctor::Range>;
    EXPECT_EQ(tq::SourceModelUploadFunctor::MakeRanges(0), Ranges{});
    EXPECT_EQ(tq::SourceModelUploadFunctor::MakeRanges(1000), (Ranges{{0, 1000}}));
    EXPECT_EQ(tq::SourceModelUploadFunctor::MakeRanges(1001), (Ranges{{0, 1000}, {1000, 1}}));
    EXPECT_EQ(tq::SourceModelUploadFunctor::MakeRanges(2500), (Ranges{{0, 1000}, {1000, 1000}, {2000, 500}}));
}

TEST(GeometryPoolUpload, SourceModelListStartsWithTheVersionAndTheCount) {
    std::vector<tq::SourceModelDumpEntry> entries(5);
    for (size_t i = 0; i < entries.size(); ++i) entries[i].blobInfo.id = "id" + std::to_string(i);
    std::vector<char> block;
    std::string error;
    ASSERT_TRUE(tq::SourceModelUploadFunctor::MakeSourceModelList(entries, {1, 3}, block, error)) << error;
    kx::kxIoDeviceByteContainerReadOnly compressed(block);
    auto inflater =
        kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Zip, 0, UINT64_MAX);
    ASSERT_TRUE(inflater->beginDelegation(&compressed, kx::kxIoDevice::Read));
    kx::kxDataStream stream(*inflater, kx::kxDataStream::LittleEndian);
    uint32_t version = 0, count = 0;
    stream >> version >> count;
    EXPECT_EQ(version, zq::SourceModelBlobInfo::sStreamVersion);
    EXPECT_EQ(count, 3u);
    std::string first;
    stream >> first;
    EXPECT_EQ(first, "id1");
}

TEST(GeometryPoolUpload, ConversionInformationKeysAndFreshIdentifiers) {
    kx::kxVariant a, b;
    std::string error;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(tq::SourceModelUploadFunctor::MakeConversionInfoJson(),
                                                       a, error));
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(tq::SourceModelUploadFunctor::MakeConversionInfoJson(),
                                                       b, error));
    const auto& info = *a.toMap();
    EXPECT_EQ(info.size(), 29u);
    EXPECT_EQ(info.at("builddataversion").toString(), "11.0");
    EXPECT_EQ(info.at("converterversion").toString(), "4.1.24.7186 #9a016eff14406b1e");
    EXPECT_EQ(info.at("workermaxramlimit").toInteger(), 2048);
    const std::string descriptor = info.at("convresultdescriptor").toString();
    ASSERT_EQ(descriptor.size(), 32u);
    EXPECT_EQ(descriptor[12], '7');
    EXPECT_NE(descriptor, info.at("uniqueid").toString());
    EXPECT_NE(descriptor, b.toMap()->at("convresultdescriptor").toString());
}

TEST(GeometryPoolDumpChecks, NamesAndDigestsThatMayBecomeHeaders) {
    // The unpadded URL-safe Base64 text of 1 to 255 bytes.
    for (const std::string& good : {std::string("ab"), std::string("AgGN2Xk0cAuPqZ_-0123abcd"),
                                    std::string("Ab_12-xy"), std::string(340, 'z'), std::string(339, 'z')}) {
        EXPECT_TRUE(tq::IsValidDumpSourceModelId(good)) << good;
    }
    for (const std::string& bad :
         {std::string(), std::string("a"), std::string("abcde"), std::string("Ab_12-x.y"), std::string(".."),
          std::string("../../pool-escaped"), std::string("a/../../b"), std::string("ab=="),
          std::string("a b"), std::string("a+b/"), std::string("a\r\nb"), std::string("a\"b"),
          std::string("a\\b"), std::string("tab\t"), std::string("del\x7f"), std::string("ab\0c", 4),
          std::string(344, 'z'), std::string("\xc3\xa9t\xc3\xa9")}) {
        EXPECT_FALSE(tq::IsValidDumpSourceModelId(bad)) << bad;
    }
    EXPECT_TRUE(tq::IsValidDumpDigest("1B2M2Y8AsgTpgAmY7PhCfg=="));
    EXPECT_TRUE(tq::IsValidDumpDigest("abcd"));
    for (const char* bad : {"", "abc", "ab=c", "a===", "ab\r\n", "ab,c", "ab c"}) {
        EXPECT_FALSE(tq::IsValidDumpDigest(bad)) << bad;
    }
}

}  // namespace
