/*
 * Checks the low-definition files and the small records around them, both by round trip and
 * against golden bytes. Objects are saved through the library, the result is unpacked with
 * libbrotli on its own, and files packed by libbrotli are given back to the library's loaders, so
 * neither side is judged only by itself. Damaged, overlong and highly inflating inputs must be
 * refused with the output left empty. The last tests cover material records, material identifiers
 * in names and the conversion of packed normals.
 */
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "BrotliBombs.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace {

// A path in the test program's temporary folder, removed at its exit.
std::string tempPath(const std::string& name) {
    // Created on the first call and shared by the tests of this process. Two tests use the name
    // ld_static.bin.br, which works because each writes the file before it loads it.
    static const kxtest::TempFolder folder("kxlowdef");
    return folder.path(name);
}

TEST(DynamicLowDefFile, RecordsRoundTripAndDamagedStreamsAreRefused) {
    zq::DynamicLowDef::Box box;
    box.center = Wm4::Vector3<float>(1, 2, 3);
    box.extents[0] = 0.5f;
    // The second record takes a negative number and 65535, the largest 16-bit value, so a field
    // stored with the wrong sign or width would not compare equal.
    const std::vector<zq::DynamicLowDef::ClientConnexityData> records = {{box, 4, 7, true},
                                                                         {box, -1, 65535, false}};
    const std::string path = tempPath("ld_dynamic.bin.br");
    ASSERT_TRUE(zq::DynamicLowDef::FileStreaming::SaveDynamicLowDefUtf8(path, records, true));
    std::vector<zq::DynamicLowDef::ClientConnexityData> read;
    ASSERT_TRUE(zq::DynamicLowDef::FileStreaming::LoadDynamicLowDefUtf8(path, read, true));
    EXPECT_EQ(read, records);

    std::vector<uint8_t> bytes;
    {
        // The inner scope ends the sink before the test looks at the bytes. This overload writes
        // to a device without compression, which lets the loops below cut and edit the record
        // directly.
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> sink(bytes);
        ASSERT_TRUE(zq::DynamicLowDef::FileStreaming::SaveDynamicLowDef(sink, records));
    }
    // Eight bytes of header come first, then the records at a fixed size each with nothing between
    // or after them.
    ASSERT_EQ(bytes.size(), 8 + 2 * zq::DynamicLowDef::ClientConnexityData::kByteSize);
    // Tries each shorter length from 0 up. Length 8, for example, is a whole header that announces
    // two records with none following.
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
        kx::kxIoDeviceByteContainerReadOnly device(cut);
        EXPECT_FALSE(zq::DynamicLowDef::FileStreaming::LoadDynamicLowDef(device, read)) << length;
        // read still holds two records from the successful load above, so the first pass also
        // proves that a failed load clears its output.
        EXPECT_TRUE(read.empty());
    }
    std::vector<uint8_t> longer = bytes;
    // One byte beyond the announced records: the count has to account for the whole stream, not
    // just for its beginning.
    longer.push_back(0);
    kx::kxIoDeviceByteContainerReadOnly extra(longer);
    EXPECT_FALSE(zq::DynamicLowDef::FileStreaming::LoadDynamicLowDef(extra, read));
    std::vector<uint8_t> huge = bytes;
    // Bytes 4 to 7 hold the record count, which changes here from 2 to 4294967295 while the data
    // stays the same.
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;  // 4 billion records announced
    kx::kxIoDeviceByteContainerReadOnly announced(huge);
    EXPECT_FALSE(zq::DynamicLowDef::FileStreaming::LoadDynamicLowDef(announced, read));
}

TEST(StaticLowDefFile, NodeWithMetadataRoundTripsThroughTheCompressedFile) {
    kx::kxPointer<kx::kxNode> root = new kx::kxNode();
    kx::kxPointer<kx::kxNode> child = new kx::kxNode();
    child->SetName("12");
    zq::SourceModelPsMetadata* metadata = new zq::SourceModelPsMetadata();
    metadata->subPartLevelMask = 5;
    metadata->originalPsInfo = "{\"a\":1}";
    child->setMetadata(metadata);
    root->AttachChild(child.get());
    const std::string path = tempPath("ld_static.bin.br");
    ASSERT_TRUE(zq::GeometryDriverHelper::saveData(path, *root, nullptr, true));
    kx::kxPointer<kx::kxObject> loaded;
    std::string error;
    ASSERT_TRUE(zq::GeometryDriverHelper::loadData(path, loaded, nullptr, true, &error)) << error;
    // loadData returns the base type kxObject, so the node has to be recovered by a cast. The
    // assertions that follow guard the pointer and the child index before they are used.
    kx::kxNode* node = kx::DynamicCast<kx::kxNode>(loaded.get());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetQuantity(), 1);
    kx::kxSpatial* first = node->GetChild(0);
    EXPECT_EQ(first->GetName(), "12");
    zq::SourceModelPsMetadata* read = first->getMetadata<zq::SourceModelPsMetadata>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->subPartLevelMask, 5);
    EXPECT_EQ(read->originalPsInfo, "{\"a\":1}");
}

std::string fileBytes(const std::string& path) {
    // A file that can't be opened yields an empty string and no error, so callers check the size
    // or content of what they get.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary that is closed at the end of this statement, so the bytes are on
    // file before the caller loads them. Truncation matters because tests rewrite one path with
    // shorter contents.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// libbrotli's own one-stream decoder: false unless packed is exactly one complete stream.
bool brotliDecode(const std::string& packed, std::string& plain) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t availIn = packed.size();
    const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(packed.data());
    // Starts with the value that keeps the loop running, so that the decoder is called at least
    // once.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The whole input is offered at once, so a request for more input means a truncated stream. It
    // ends the loop just as an error or success does, and the return value below tells them apart.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t block[4096];
        size_t availOut = sizeof block;
        uint8_t* nextOut = block;
        result = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
        // availOut is what remains free in the block: with 96 left, 4000 of the 4096 bytes are
        // appended. The output is added to plain, so callers pass an empty string, and after a
        // failure it may hold a partial result.
        plain.append(reinterpret_cast<char*>(block), sizeof block - availOut);
    }
    BrotliDecoderDestroyInstance(state);
    // The decoder reports success at the end of the stream even when input is left over, so the
    // second condition is what rejects trailing bytes.
    return result == BROTLI_DECODER_RESULT_SUCCESS && availIn == 0;
}

std::string brotliEncode(const std::string& plain) {
    // Sized for the worst case. The variable size goes in as the capacity and comes out as the
    // number of bytes written, to which the string is then trimmed.
    std::string packed(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    size_t size = packed.size();
    // EXPECT and not ASSERT, because a fatal assertion of GoogleTest returns without a value and
    // can't be used in a function that returns a string.
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(&packed[0])));
    packed.resize(size);
    return packed;
}

// The records of golden/ld_dynamic.bin.
std::vector<zq::DynamicLowDef::ClientConnexityData> goldenDynamicRecords() {
    zq::DynamicLowDef::Box first, second;
    for (zq::DynamicLowDef::Box* box : {&first, &second}) {
        // The axes form a quarter turn about z and not the identity, so rows written as columns
        // would change the bytes: the first axis would become (0, -1, 0).
        box->axes[0] = Wm4::Vector3<float>(0, 1, 0);
        box->axes[1] = Wm4::Vector3<float>(-1, 0, 0);
        box->axes[2] = Wm4::Vector3<float>(0, 0, 1);
    }
    first.center = Wm4::Vector3<float>(1, 2, 3);
    first.extents[0] = 0.5f;
    first.extents[1] = 0.25f;
    first.extents[2] = 4;
    second.center = Wm4::Vector3<float>(-8.5f, 0, 16);
    second.extents[0] = 3;
    second.extents[1] = 1.5f;
    second.extents[2] = 0.75f;
    return {{first, 4, 7, true}, {second, -1, 65535, false}};
}

TEST(DynamicLowDefFile, GoldenFileReadsAndIsWhatTheWriterGives) {
    const std::string golden = fileBytes(std::string(KX_SKIMWAVE_GOLDEN) + "/ld_dynamic.bin");
    ASSERT_EQ(golden.size(), 8 + 2 * zq::DynamicLowDef::ClientConnexityData::kByteSize);
    const std::vector<zq::DynamicLowDef::ClientConnexityData> expected = goldenDynamicRecords();
    const std::string path = tempPath("golden_ld_dynamic.bin.br");
    ASSERT_TRUE(zq::DynamicLowDef::FileStreaming::SaveDynamicLowDefUtf8(path, expected, true));
    std::string unpacked;
    // The compressed bytes themselves are not compared, since different encoders may pack the same
    // data differently. Only the unpacked content has to match the golden file.
    ASSERT_TRUE(brotliDecode(fileBytes(path), unpacked));
    EXPECT_EQ(unpacked, golden);

    // The golden bytes as libbrotli packs them, and unpacked.
    struct Case {
        const char* name;
        std::string bytes;
        bool compressed;
    };
    const Case readable[] = {{"libbrotli", brotliEncode(golden), true}, {"plain", golden, false}};
    for (const Case& c : readable) {
        writeBytes(path, c.bytes);
        std::vector<zq::DynamicLowDef::ClientConnexityData> read;
        std::string error;
        // The caller states here whether the file is compressed, so each case carries its own
        // flag.
        EXPECT_TRUE(zq::DynamicLowDef::FileStreaming::LoadDynamicLowDefUtf8(path, read, c.compressed, &error))
            << c.name << ": " << error;
        EXPECT_EQ(read, expected) << c.name;
    }
}

kx::kxPointer<kx::kxNode> lowDefRoot() {
    kx::kxPointer<kx::kxNode> root = new kx::kxNode();
    for (const char* name : {"12", "40"}) {
        kx::kxPointer<kx::kxNode> child = new kx::kxNode();
        child->SetName(name);
        root->AttachChild(child.get());
    }
    return root;
}

std::string childNames(const kx::kxPointer<kx::kxObject>& loaded) {
    const kx::kxNode* node = kx::DynamicCast<kx::kxNode>(loaded.get());
    // Returning text and not failing here lets the caller report which case went wrong. Each name
    // is followed by a semicolon, so the children of lowDefRoot give "12;40;" and a node without
    // children gives an empty string.
    if (node == nullptr) return "not a node";
    std::string names;
    for (int c = 0; c < node->GetQuantity(); ++c) names += node->GetChild(c)->GetName() + ";";
    return names;
}

// golden/ps_metadata.bin: the record of a source model's metadata with two entries.
TEST(SourceModelPsMetadataRecord, GoldenRecordReadsAndSavesBackTheSameBytes) {
    const std::string golden = fileBytes(std::string(KX_SKIMWAVE_GOLDEN) + "/ps_metadata.bin");
    ASSERT_FALSE(golden.empty());
    kx::kxPointer<zq::SourceModelPsMetadata> metadata = new zq::SourceModelPsMetadata();
    {
        kx::kxIoDeviceByteContainerReadOnly device(golden.data(), golden.size());
        kx::kxBaseStream stream(device);
        ASSERT_TRUE(metadata->Load(stream)) << stream.errorText();
        // Nothing may be left over: a reader that skipped a trailing field would pass the value
        // checks that follow but fail here.
        EXPECT_EQ(stream.remainingBytes(), 0);
    }
    EXPECT_EQ(metadata->getSubGeometryLevel(), 96);
    EXPECT_EQ(metadata->originalPsInfo, "{\"a\":1}");
    EXPECT_EQ(metadata->getOBB().Center, Wm4::Vector3<float>(0.5f, 1.5f, 2.5f));
    EXPECT_EQ(metadata->getOBB().Axis[1], Wm4::Vector3<float>(-1, 0, 0));
    EXPECT_EQ(metadata->getOBB().Extent[2], 4.0f);
    EXPECT_EQ(metadata->getTesselationSag(), 0.5f);
    EXPECT_EQ(metadata->getTesselationAngle(), 15.0f);
    EXPECT_EQ(metadata->getGeometryCullMode(), 2);
    const std::vector<zq::SourceModelPsMetadata::Entry>& entries = metadata->getEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "bolt");
    EXPECT_EQ(entries[0].location.childPos, 1u);
    ASSERT_EQ(entries[0].location.ranges.size(), 2u);
    // The last range is checked because it is read correctly only if the one before it took up the
    // right number of bytes.
    EXPECT_EQ(entries[0].location.ranges.back().start, 72u);
    EXPECT_EQ(entries[0].location.ranges.back().count, 12u);
    EXPECT_EQ(entries[1].name, "nut");
    // An entry without ranges is valid. As the last entry, it also shows that reading stayed
    // aligned after the two ranges of the first.
    EXPECT_TRUE(entries[1].location.ranges.empty());

    std::string saved;
    kx::kxIoDeviceByteContainer<std::string> device(saved);
    kx::kxBaseStream stream(device);
    ASSERT_TRUE(metadata->Save(stream));
    // The first word is the writing object's own identifier.
    ASSERT_EQ(saved.size(), golden.size());
    EXPECT_EQ(saved.substr(4), golden.substr(4));
}

TEST(StaticLowDefFile, IsOneBrotliStreamOfTheSceneObjectFile) {
    const kx::kxPointer<kx::kxNode> root = lowDefRoot();
    std::string plainForm;
    {
        kx::kxIoDeviceByteContainer<std::string> sink(plainForm);
        // Saving to a device without further arguments gives the uncompressed form, which serves
        // below as the reference for the unpacked file and as raw material for the other cases.
        ASSERT_TRUE(zq::GeometryDriverHelper::saveData(sink, *root));
    }
    const std::string path = tempPath("ld_static.bin.br");
    ASSERT_TRUE(zq::GeometryDriverHelper::saveData(path, *root, nullptr, true));
    const std::string written = fileBytes(path);
    std::string unpacked;
    ASSERT_TRUE(brotliDecode(written, unpacked));
    EXPECT_EQ(unpacked.substr(0, 4), "ZQSO");
    EXPECT_EQ(unpacked, plainForm);

    // Files the reader takes: ours, libbrotli's, and the two framed forms.
    std::string zlibForm;
    {
        kx::kxIoDeviceByteContainer<std::string> sink(zlibForm);
        zq::GeometryDriverHelper helper;
        // This overload takes a pointer to the base type kxObject, so the node is wrapped once
        // more.
        kx::kxPointer<kx::kxObject> object(root.get());
        ASSERT_TRUE(helper.saveData(sink, object, nullptr, true));
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The four forms are loaded with identical arguments, so the loader has to tell them apart by
    // their bytes. This differs from the dynamic file above, where the caller names the form.
    const Case readable[] = {{"written", written},
                             {"libbrotli", brotliEncode(plainForm)},
                             {"plain", plainForm},
                             {"zlib", zlibForm}};
    for (const Case& c : readable) {
        writeBytes(path, c.bytes);
        kx::kxPointer<kx::kxObject> loaded;
        std::string error;
        EXPECT_TRUE(zq::GeometryDriverHelper::loadData(path, loaded, nullptr, true, &error))
            << c.name << error;
        EXPECT_EQ(childNames(loaded), "12;40;") << c.name;
    }

    // The first four cases are faulty as brotli files. The last is a complete brotli stream whose
    // content has one byte too many, so it is the check on the unpacked object data that must
    // refuse it.
    const Case damaged[] = {{"empty", ""},
                            {"truncated", written.substr(0, written.size() / 2)},
                            {"trailing bytes", written + "x"},
                            {"not brotli", "this is not a brotli stream"},
                            {"trailing object bytes", brotliEncode(plainForm + "x")}};
    for (const Case& c : damaged) {
        writeBytes(path, c.bytes);
        kx::kxPointer<kx::kxObject> loaded;
        std::string error;
        EXPECT_FALSE(zq::GeometryDriverHelper::loadData(path, loaded, nullptr, true, &error)) << c.name;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with "Fail to".
        EXPECT_EQ(error.rfind("Fail to", 0), 0u) << c.name << ": " << error;
        EXPECT_FALSE(loaded) << c.name;
    }
}

// Brotli files of a few hundred bytes that would inflate to 64 MiB or more: refused once they pass
// what their file can hold (1032 bytes per byte plus 258, the bound of the compressed form), never
// inflated further, whatever follows the scene object file's start.
TEST(LowDefFiles, CraftedBrotliFilesAreRefusedWithinWhatTheirBytesCanHold) {
    const std::string path = tempPath("crafted.bin.br");
    // Eight bytes: the four letters that open a scene object file, then the number 1 as a
    // little-endian word.
    const std::string sceneStart = std::string("ZQSO") + kxtest::littleEndianWords({1});
    struct Case {
        const char* name;
        std::string bytes;
        bool staticFile;  // ld_static through GeometryDriverHelper, else ld_dynamic
    };
    // 64 MiB, or 67108864 bytes of zeros, which brotli packs into very little.
    const uint64_t kZeros = uint64_t(64) << 20;
    const Case cases[] = {
        {"ld_static, a scene object file's start then zeros", kxtest::brotliZeros(sceneStart, kZeros), true},
        {"ld_static, zeros", kxtest::brotliZeros("", kZeros), true},
        // 50,000,000 records announced: refused at the header.
        {"ld_dynamic, record count", kxtest::brotliZeros(kxtest::littleEndianWords({1, 50000000}), kZeros),
         false},
        // 1,000,000 zero records (69 MB) fit the count but not the file.
        {"ld_dynamic, zero records", kxtest::brotliZeros(kxtest::littleEndianWords({1, 1000000}), kZeros),
         false},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        // Keeps the cases meaningful: a file under 4096 bytes has a bound below 4096 * 1032 + 258
        // = 4227330 bytes, far less than the zeros it would inflate to.
        ASSERT_LT(c.bytes.size(), 4096u) << c.name;
        writeBytes(path, c.bytes);
        std::string error;
        bool loaded = false;
        if (c.staticFile) {
            kx::kxPointer<kx::kxObject> object;
            loaded = zq::GeometryDriverHelper::loadData(path, object, nullptr, true, &error);
            EXPECT_FALSE(object) << c.name;
        } else {
            std::vector<zq::DynamicLowDef::ClientConnexityData> records;
            loaded = zq::DynamicLowDef::FileStreaming::LoadDynamicLowDefUtf8(path, records, true, &error);
            EXPECT_TRUE(records.empty()) << c.name;
        }
        EXPECT_FALSE(loaded) << c.name;
        // The limit follows from the size of the file: 300 bytes would allow 300 * 1032 + 258 =
        // 309858. The product is formed in 64 bits.
        const std::string bound = std::to_string(uint64_t(c.bytes.size()) * 1032 + 258);
        // Either wording will do, but the exact bound must appear in it. A file refused for some
        // other reason, such as an unknown start, would therefore fail the test.
        EXPECT_TRUE(error.find("more than " + bound + " bytes") != std::string::npos ||
                    error.find("more than the " + bound + " the file can hold") != std::string::npos)
            << c.name << ": " << error << " (" << bound << ")";
    }
}

TEST(MaterialRecord, IsTheGoldenFileAndANullMaterialIsOneByte) {
    const std::string golden = fileBytes(std::string(KX_SKIMWAVE_GOLDEN) + "/material.bin");
    ASSERT_EQ(golden.size(), zq::zqMirror::kMaterialRecordSize);
    // The colours and numbers are exact binary fractions, so the record can be compared byte for
    // byte.
    kx::kxPointer<kx::kxMaterialState> material = new kx::kxMaterialState(Wm4::ColorRGB(0.5f, 0.625f, 0.75f));
    material->Emissive = Wm4::ColorRGB(0.125f, 0.25f, 0.375f);
    material->Specular = Wm4::ColorRGB(0.875f, 1.0f, 0.0625f);
    material->SpecularLevel = 2.0f;
    material->Alpha = 0.5f;
    material->Shininess = 64.0f;
    material->Glow = 1;
    std::vector<uint8_t> record;
    zq::zqMirror::Material2Db(material.get(), record);
    EXPECT_EQ(std::string(record.begin(), record.end()), golden);
    // record still holds the full record from the call above, so the comparison also shows that
    // its contents are replaced and not appended to.
    zq::zqMirror::Material2Db(nullptr, record);
    EXPECT_EQ(record, std::vector<uint8_t>{0});
}

TEST(MaterialIdNames, PrefixRoundTripsAndOddNamesAreRefused) {
    uint32_t id = 99;
    std::string rest = "kept";
    EXPECT_EQ(zq::zqMirror::PreFixNameWithMaterialId("bolt", 12), "#12#bolt");
    ASSERT_TRUE(zq::zqMirror::ExtractMaterialIdFromName("#12#bolt", id, rest));
    EXPECT_EQ(id, 12u);
    EXPECT_EQ(rest, "bolt");
    // Zero is a valid identifier and the name after the prefix may be empty.
    ASSERT_TRUE(zq::zqMirror::ExtractMaterialIdFromName("#0#", id, rest));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(rest, "");
    // The refused names lack a prefix, digits or the closing mark. In the last one the number is 2
    // to the power of 32, one more than uint32_t can hold, and it must not wrap round to 0.
    for (const char* bad : {"", "bolt", "#", "##", "#12", "#x#", "#4294967296#a"}) {
        EXPECT_FALSE(zq::zqMirror::ExtractMaterialIdFromName(bad, id, rest)) << bad;
    }
}

TEST(NormalFormatConversion, EveryFormatRoundTripsThroughFloat) {
    for (uint32_t format = 0; format < 4; ++format) {
        kx::kxAttributes floatLayout;
        floatLayout.SetPositionChannels(3);
        floatLayout.SetNormalChannels(3);
        kx::kxAttributes packed = floatLayout;
        // Starts from the float layout, which is format 0, and changes the layout to the format
        // under test. Format 0 itself goes through the same steps.
        ASSERT_TRUE(zq::normalformat::UpdateVertexAttribute(packed, 0, format));
        int from = 0, to = 0;
        zq::normalformat::ConvertRoutine encode = nullptr, decode = nullptr;
        ASSERT_TRUE(zq::normalformat::GetMethodAndOffsets(floatLayout, 0, packed, format, from, to, encode));
        // The layouts are swapped for the way back, and the two offsets with them, so each offset
        // still belongs to the same layout.
        ASSERT_TRUE(zq::normalformat::GetMethodAndOffsets(packed, format, floatLayout, 0, to, from, decode));
        // A vector of length one, since 0.36 + 0.2304 + 0.4096 = 1, with negative components so
        // that a lost sign would show.
        const float normal[3] = {0.6f, -0.48f, -0.64f};
        unsigned char packedBytes[16] = {}, back[12] = {};
        // The routines are given the address of the normal itself, not of a whole vertex, so the
        // offsets found above are not added here.
        encode(reinterpret_cast<const unsigned char*>(normal), packedBytes);
        decode(packedBytes, back);
        const float* result = reinterpret_cast<const float*>(back);
        // Packed formats can lose precision, hence a tolerance and not equality.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(result[i], normal[i], 0.02f) << format;
    }
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    int a = 0, b = 0;
    zq::normalformat::ConvertRoutine routine = nullptr;
    // This layout has positions but no normals, so there is nothing to convert and the call must
    // fail.
    EXPECT_FALSE(zq::normalformat::GetMethodAndOffsets(layout, 0, layout, 0, a, b, routine));
    // Format 4 lies just past the range 0 to 3 that the loop above accepts.
    EXPECT_FALSE(zq::normalformat::UpdateVertexAttribute(layout, 0, 4));
}

}  // namespace
