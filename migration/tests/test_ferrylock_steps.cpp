// The 3.3-to-4.0 steps linked directly: compression levels and device chains, the visibility boxes,
// the folder part of the detection and the step driver's order. Old files are compressed by the
// tools (xz, Python's zlib) and new ones read back by brotli and the streaming core's reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxOpenSSL/kxAesDelegableDevices.h"
#include "kxOpenSSL/kxAesGcm.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from33to40/CompressionLevel.h"
#include "migration/from33to40/MigrationFerrylock.h"
#include "migration/from33to40/VisiblersMigration.h"
#include "skimwaveCore/zqVisiblers.h"

namespace {

using namespace tq::migration;
using namespace tq::migration::ferrylock;

const std::string kGolden = std::string(KX_MIGRATION_TEST_DIR) + "/golden/v33/";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True when the path can be opened for reading, which for the files made here is the same as being
// there.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

std::string freshFolder(const std::string& name) { return kxtest::ProgramTempFolder("ferrylock_" + name); }

// plain compressed as a 3.3 build stores it, by the tools: raw as is, zlib by Python, LZMA by xz.
void writeCompressed(const std::string& path, const std::string& plain, CompressionLevel level) {
    // The helper file lies beside the target and is removed at the end, or it would turn up in
    // names().
    const std::string source = path + ".plain";
    writeFile(source, plain);
    std::string command;
    switch (level) {
        case CL_Zip:
            command =
                "python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb')."
                "read()))\" '" +
                source + "' > '" + path + "'";
            break;
        case CL_Lzma:
            // The check type is spelled out so that the stream does not depend on the default of
            // the installed tool.
            command = "xz -c --check=crc64 '" + source + "' > '" + path + "'";
            break;
        default:
            command = "cp '" + source + "' '" + path + "'";
            break;
    }
    ASSERT_EQ(0, std::system(command.c_str()));
    std::remove(source.c_str());
}

// Writes the result beside the input as ".decoded". A test that also compares the folder's names
// has to do so first, or this file appears in the list. On a failure of the tool the returned text
// matches no expected content, so the comparison fails with a readable reason.
std::string brotliDecoded(const std::string& path) {
    const std::string out = path + ".decoded";
    if (std::system(("brotli -d -f -o '" + out + "' '" + path + "'").c_str()) != 0) return "<brotli failed>";
    return readFile(out);
}

// A version-3 file of n boxes with no values: the loser of a newest-file choice.
std::string emptyVisiblers(uint32_t version = 3) {
    // Twelve bytes with the version in the first and zeros after it, so the count in bytes 4 to 7
    // is 0. The version goes into a single byte and must stay small; 3 gives 03 00 00 00 at the
    // start.
    std::string bytes(12, '\0');
    bytes[0] = static_cast<char>(version);
    return bytes;
}

// The context points at the parameters and these at the properties of the same object, so a Build
// must not be copied or moved while in use. A null level leaves the property out.
struct Build {
    kx::kxVariant::kxVariantMapImpl properties;
    MigrationParameters parameters;
    MigrationContext context;
    explicit Build(const std::string& folder, const char* level = "Zip") {
        if (level != nullptr) properties["compressionlevel"] = kx::kxVariant(level);
        parameters.buildProperties = &properties;
        parameters.buildFolder = folder;
        context.parameters = &parameters;
    }
};

// Cuts the folder and one slash from each path, so the folder is passed without a trailing slash.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> paths, out;
    kx::kxDirUtils::GlobFileAndFolderUtf8(folder, &paths, nullptr, {}, kx::kxDirUtils::GlobFolderOnly);
    for (const std::string& path : paths) out.push_back(path.substr(folder.size() + 1));
    return out;
}

// ---- compression levels

TEST(FerrylockCompression, LevelTextsAndDeviceTypes) {
    // Texts are compared whole and by case: "raw", "Lzma " with a blank and the beginning "Zi" are
    // all invalid. An invalid level still maps to type 257, the one of "Raw", so each of the two
    // functions is checked for its own message.
    struct Case {
        const char* text;
        CompressionLevel level;
        int type;
    } cases[] = {{"Raw", CL_Raw, 257},       {"Zip", CL_Zip, 258},     {"Lzma", CL_Lzma, 259},
                 {"raw", CL_Invalid, 257},   {"ZIP", CL_Invalid, 257}, {"", CL_Invalid, 257},
                 {"Lzma ", CL_Invalid, 257}, {"Zi", CL_Invalid, 257}};
    for (const Case& c : cases) {
        kxtest::LogCapture log;
        EXPECT_EQ(c.level, parseCompressionLevel(c.text)) << c.text;
        if (c.level == CL_Invalid) {
            ASSERT_EQ(1u, log.lines().size());
            // The text is appended as it came, so for the empty text the line ends at the colon.
            EXPECT_EQ(std::string("WARNING:Compression level, invalid value :") + c.text, log.lines()[0]);
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
        // Empties the capture so that the lines of the second call are counted alone.
        log.clear();
        EXPECT_EQ(c.type, compressionLevelToDeviceType(c.level));
        if (c.level == CL_Invalid) {
            ASSERT_EQ(1u, log.lines().size());
            // The 3 in the message is the numeric value of CL_Invalid.
            EXPECT_EQ("CRITICAL:Unmanaged Compression level enum 3 default to CL_Raw", log.lines()[0]);
        }
    }
}

TEST(FerrylockCompression, DeviceSetsFollowTheirFlags) {
    // Lists the devices a flag set must create, in order. Flag 4 gives the two readers and flag 2
    // the two writers of the types 259 and 258. The full row adds a cipher device for each
    // direction. Types come in the order 259, 258, 513 and within a type the writer precedes the
    // reader.
    struct Case {
        uint32_t flags;
        std::vector<std::pair<int, kx::kxIoDevice::DataWay>> devices;
    } cases[] = {
        {4, {{259, kx::kxIoDevice::Read}, {258, kx::kxIoDevice::Read}}},
        {2, {{259, kx::kxIoDevice::Write}, {258, kx::kxIoDevice::Write}}},
        {2 | 4 | 8 | 16 | 32,
         {{259, kx::kxIoDevice::Write},
          {259, kx::kxIoDevice::Read},
          {258, kx::kxIoDevice::Write},
          {258, kx::kxIoDevice::Read},
          {513, kx::kxIoDevice::Write},
          {513, kx::kxIoDevice::Read}}},
        {0, {}},
    };
    for (const Case& c : cases) {
        // None of the rows contains flag 1, so these sets do not enter the manager's driver list,
        // and no scene graph has to be initialised.
        StreamDriverSet set(c.flags);
        ASSERT_EQ(c.devices.size(), set.getDevices().size()) << c.flags;
        const auto& registered = set.getDriver().getStream().getRegisteredDevices();
        ASSERT_EQ(c.devices.size(), registered.size());
        for (size_t i = 0; i < c.devices.size(); ++i) {
            EXPECT_EQ(c.devices[i].first, set.getDevices()[i]->getDelegableType()) << c.flags << " #" << i;
            EXPECT_EQ(c.devices[i].second, set.getDevices()[i]->getSupportedDataWay())
                << c.flags << " #" << i;
            // The stream must refer to the very objects of the set, at the same positions, not to
            // others of the same type.
            EXPECT_EQ(set.getDevices()[i].get(), registered[i]);
        }
        // Registered devices do not make a save chain; it stays empty until configureSaveChain is
        // called.
        EXPECT_TRUE(set.getDriver().getStream().getSaveDelegableChain().empty());
    }
}

TEST(FerrylockCompression, RegisteredDriverGoesFirstAndLeavesWithItsSet) {
    // The manager instance used below is set up by this call. The matching terminate at the end
    // comes after the block, so the set has left the driver list by then.
    kx::initializeKxSceneGraph();
    {
        // A reference and not a copy, so the size checks below see each change of the live list.
        std::vector<kx::kxCoreMeshDriver*>& drivers = kx::kxIoManager::msInstance->meshDrivers;
        const size_t before = drivers.size();
        StreamDriverSet set(1 | 4);
        ASSERT_EQ(before + 1, drivers.size());
        // The new driver stands at the front, ahead of the drivers that were there before.
        EXPECT_EQ(&set.getDriver(), drivers.front());
        {
            // Without flag 1 a set neither adds a driver nor, when it is destroyed, takes away
            // that of the other set.
            StreamDriverSet unregistered(4);
            EXPECT_EQ(before + 1, drivers.size());
        }
        // Flag 1 registers the driver but adds no device; the two come from flag 4.
        EXPECT_EQ(2u, set.getDevices().size());
    }
    // The set's driver ended with the block. A pointer left in the list would lead the manager to
    // a destroyed object, so no driver of this type may remain.
    for (kx::kxCoreMeshDriver* driver : kx::kxIoManager::msInstance->meshDrivers) {
        EXPECT_EQ(nullptr, dynamic_cast<kx::kxUniversalStreamMeshDriver*>(driver));
    }
    kx::terminateKxSceneGraph();
}

TEST(FerrylockCompression, SaveChains) {
    // 32 bytes are the key length of AES-256. The default-constructed key beside it counts as no
    // key.
    const kx::kxAesKey valid(std::vector<unsigned char>(32, 7));
    const kx::kxAesKey invalid;
    // Compression comes before the cipher in the chain, since encrypted bytes hardly compress. Zip
    // with a key gives {258, 513}; Raw with a key gives {513}, as raw adds no stage of its own. An
    // invalid level gives the same empty chain as Raw.
    struct Case {
        CompressionLevel level;
        bool withKey;
        std::vector<int> chain;
    } cases[] = {{CL_Raw, false, {}},        {CL_Zip, false, {258}},     {CL_Lzma, false, {259}},
                 {CL_Invalid, false, {}},    {CL_Zip, true, {258, 513}}, {CL_Raw, true, {513}},
                 {CL_Lzma, true, {259, 513}}};
    for (const Case& c : cases) {
        // Flag 4 creates readers of the compressed types and no cipher device, yet the chain can
        // name 513: it is a list of types and does not depend on which devices the set holds.
        StreamDriverSet set(4);
        set.configureSaveChain(c.level, c.withKey ? valid : invalid, {});
        EXPECT_EQ(c.chain, set.getDriver().getStream().getSaveDelegableChain())
            << c.level << " " << c.withKey;
    }
}

TEST(FerrylockCompression, CipherStageTakesTheKeyAndSealsInTheDeciphererLayout) {
    const std::vector<unsigned char> keyBytes(32, 0x5a);
    // Both directions of the cipher are needed, one to seal and the other to open again.
    StreamDriverSet set(8 | 16);
    // This one call gives the key to both cipher devices; the test never hands it to them
    // directly.
    set.configureSaveChain(CL_Raw, kx::kxAesKey(keyBytes), {});
    auto& stream = set.getDriver().getStream();
    kx::kxIoDeviceDelegable* cipherer = stream.findDevice(513, kx::kxIoDevice::Write);
    kx::kxIoDeviceDelegable* decipherer = stream.findDevice(513, kx::kxIoDevice::Read);
    ASSERT_TRUE(cipherer && decipherer);

    const std::string plain = "scene object records \x01\x02\x03";
    std::string sealed;
    kx::kxIoDeviceByteContainer<std::string> sink(sealed);
    ASSERT_TRUE(cipherer->beginDelegation(&sink, kx::kxIoDevice::Write)) << cipherer->getDeviceErrorMsg();
    EXPECT_EQ(plain.size(), cipherer->writeBytes(plain.data(), plain.size()));
    ASSERT_TRUE(cipherer->endDelegation()) << cipherer->getDeviceErrorMsg();
    // GCM adds a nonce of 12 bytes and a tag of 16 and leaves the length of the text unchanged: 24
    // plain bytes become 52.
    ASSERT_EQ(12 + plain.size() + 16, sealed.size());

    // OpenSSL's GCM directly opens it.
    std::string opened, error;
    // A second way to open the data, independent of the decipher stage. If both stages shared the
    // same mistake in the layout, a round trip between them alone would not show it.
    ASSERT_TRUE(
        kxOpenSSL::aesGcmOpen(std::string(keyBytes.begin(), keyBytes.end()), sealed, "", opened, error))
        << error;
    EXPECT_EQ(plain, opened);

    // And the decipher stage of the set reads it back; an altered byte fails.
    for (bool alter : {false, true}) {
        std::string data = sealed;
        // A single flipped bit is enough for the GCM tag check to fail.
        if (alter) data[20] ^= 1;
        kx::kxIoDeviceByteContainerReadOnly source(data.data(), data.size());
        ASSERT_TRUE(decipherer->beginDelegation(&source, kx::kxIoDevice::Read));
        // Eight bytes more than the text needs, so surplus output would show up. The resize then
        // cuts the buffer to the number of bytes actually read.
        std::string back(plain.size() + 8, '\0');
        back.resize(decipherer->readBytes(&back[0], back.size()));
        const bool ended = decipherer->endDelegation();
        EXPECT_EQ(!alter, ended) << decipherer->getDeviceErrorMsg();
        // For altered data the read gives zero bytes. The plain text is held back until the tag is
        // verified, so a caller never sees unverified content.
        EXPECT_EQ(alter ? std::string() : plain, back);
    }
}

// ---- visibility boxes

TEST(FerrylockVisiblers, BoxConversion) {
    // The first three floats are the centre and the last three the half extents. On x the centre 1
    // and the half extent 0.5 give 0.5 to 1.5, on y 2 and 1 give 1 to 3, on z 3 and 2 give 1 to 5.
    // The result holds the three minima, then the three maxima. The nine floats between have odd
    // values on purpose: they must not influence the box.
    const std::array<float, 15> box = {1, 2, 3, 0.3f, 9, -4, 7, 7, 7, 0, 0, 1, 0.5f, 1, 2};
    const std::array<float, 6> expected = {0.5f, 1, 1, 1.5f, 3, 5};
    EXPECT_EQ(expected, toAxisAlignedBox(box));
}

TEST(FerrylockVisiblers, ConvertsTheGoldenFolderAtEveryLevel) {
    const std::string oldPlain = readFile(kGolden + "visiblers_3.vis");
    const std::string newPlain = readFile(kGolden + "visiblers.bin");
    // Guards against a missing golden file, which readFile would return as an empty string.
    ASSERT_FALSE(oldPlain.empty());
    for (const char* level : {"Raw", "Zip", "Lzma"}) {
        const std::string folder = freshFolder(std::string("vis_") + level);
        // The file with the higher number holds the golden boxes and the other one holds none, so
        // taking the wrong file gives a different result.
        writeCompressed(folder + "/visiblers_12.vis.compressed", oldPlain, parseCompressionLevel(level));
        writeCompressed(folder + "/visiblers_1.vis.compressed", emptyVisiblers(),
                        parseCompressionLevel(level));
        writeFile(folder + "/other.txt", "kept");
        Build build(folder, level);
        kxtest::LogCapture log;
        ASSERT_TRUE(migrateVisiblers(names(folder), build.context)) << level;
        EXPECT_TRUE(log.lines().empty());
        // Both numbered files are gone, the one that was not chosen as well, while the unrelated
        // file stays. The check comes before brotliDecoded, which adds a file to the folder.
        EXPECT_EQ((std::vector<std::string>{"other.txt", "visiblers.bin.br"}), names(folder));
        EXPECT_EQ(newPlain, brotliDecoded(folder + "/visiblers.bin.br")) << level;

        zqVisibler::zqVisiblerIdTranslator translator;
        std::vector<kxBBox> boxes;
        std::string error;
        ASSERT_TRUE(zqVisibler::FileStreaming::LoadVisiblersUtf8(folder + "/visiblers.bin.br", translator,
                                                                 boxes, true, &error))
            << error;
        EXPECT_EQ((std::vector<uint32_t>{0, 3, 0}), translator.getOffsets());
        ASSERT_EQ(3u, boxes.size());
        uint32_t count = 0;
        const uint32_t* ids = translator.getGeomIds(1, count);
        ASSERT_EQ(1u, count);
        // The largest 32-bit value has to come through whole, so ids must not be narrowed or taken
        // as signed on the way.
        EXPECT_EQ(0xFFFFFFFFu, ids[0]);
    }
}

TEST(FerrylockVisiblers, FileChoiceAndRefusals) {
    // The number in the file name decides, read with the prefixes of C: 0x10 is 16 and beats 9,
    // while 08 is refused because 8 is no octal digit. Number 0 does not count as a file, and a
    // minus sign is refused. A single bad name stops the step even if another file would do, as
    // visiblers_3 beside visiblers_x1. In the failing rows the folder stays as it was.
    struct Case {
        const char* name;
        std::vector<std::string> files;  // the first one holds the golden content, the others none
        bool properties;
        bool result;
        std::string message;             // CRITICAL line, empty for none
        std::vector<std::string> after;  // the folder afterwards
    } cases[] = {
        {"newest",
         {"visiblers_12.vis.compressed", "visiblers_1.vis.compressed"},
         true,
         true,
         "",
         {"visiblers.bin.br"}},
        {"hex",
         {"visiblers_0x10.vis.compressed", "visiblers_9.vis.compressed"},
         true,
         true,
         "",
         {"visiblers.bin.br"}},
        {"zero",
         {"visiblers_0.vis.compressed"},
         true,
         false,
         "Fail to retrieve visiblers file",
         {"visiblers_0.vis.compressed"}},
        {"none", {"visiblers.bin.br"}, true, false, "Fail to retrieve visiblers file", {"visiblers.bin.br"}},
        {"badname",
         {"visiblers_3.vis.compressed", "visiblers_x1.vis.compressed"},
         true,
         false,
         "Unexpected visiblers file name visiblers_x1.vis.compressed",
         {"visiblers_3.vis.compressed", "visiblers_x1.vis.compressed"}},
        {"octal",
         {"visiblers_08.vis.compressed"},
         true,
         false,
         "Unexpected visiblers file name visiblers_08.vis.compressed",
         {"visiblers_08.vis.compressed"}},
        {"sign",
         {"visiblers_-2.vis.compressed"},
         true,
         false,
         "Unexpected visiblers file name visiblers_-2.vis.compressed",
         {"visiblers_-2.vis.compressed"}},
        {"noprops",
         {"visiblers_2.vis.compressed"},
         false,
         false,
         "Missing build properties",
         {"visiblers_2.vis.compressed"}},
    };
    const std::string golden = readFile(kGolden + "visiblers_3.vis");
    for (const Case& c : cases) {
        const std::string folder = freshFolder(std::string("choice_") + c.name);
        for (size_t i = 0; i < c.files.size(); ++i) {
            // The files that must lose hold zero boxes, so a wrong choice would show in the
            // decoded result and not just in the names.
            writeCompressed(folder + "/" + c.files[i], i == 0 ? golden : emptyVisiblers(), CL_Zip);
        }
        Build build(folder);
        // Without properties the compression level is unknown, so the step has to stop before it
        // reads the old file.
        if (!c.properties) build.parameters.buildProperties = nullptr;
        kxtest::LogCapture log;
        EXPECT_EQ(c.result, migrateVisiblers(names(folder), build.context)) << c.name;
        if (c.message.empty()) {
            EXPECT_TRUE(log.lines().empty()) << c.name;
        } else {
            ASSERT_EQ(1u, log.lines().size()) << c.name;
            EXPECT_EQ("CRITICAL:" + c.message, log.lines()[0]);
        }
        // Has to precede the decoding below, which leaves a ".decoded" file in the folder.
        EXPECT_EQ(c.after, names(folder)) << c.name;
        // The golden file was the newest: its boxes are what was written.
        if (c.result) {
            EXPECT_EQ(readFile(kGolden + "visiblers.bin"), brotliDecoded(folder + "/visiblers.bin.br"));
        }
    }
    Build empty(freshFolder("choice_empty"));
    kxtest::LogCapture log;
    // An empty list gives the same message as a folder without a usable file.
    EXPECT_FALSE(migrateVisiblers({}, empty.context));
    EXPECT_EQ(std::vector<std::string>{"CRITICAL:Fail to retrieve visiblers file"}, log.lines());
}

TEST(FerrylockVisiblers, DamagedOldFilesKeepTheFolder) {
    // The damaged variants are made from plain bytes and compressed afterwards. The decompressor
    // accepts them, and the checks of the visibility reader are what fails.
    const std::string golden = readFile(kGolden + "visiblers_3.vis");
    std::string noBoxes = emptyVisiblers();
    std::string hugeCount = golden;
    hugeCount[4] = hugeCount[5] = hugeCount[6] = hugeCount[7] = '\xff';  // N = 2^32 - 1, few bytes follow
    std::string badOffset = golden;
    badOffset[8] = 100;  // the first box's list lies outside the lists
    // The field messages tells whether a line is logged at all. The row "version2" fails silently,
    // so callers cannot count on a message after each failure. A file of zero boxes is valid and
    // is converted.
    struct Case {
        const char* name;
        std::string plain;
        bool result;
        bool messages;
        std::string reason;  // end of the one CRITICAL line, empty: not checked
    } cases[] = {
        {"truncated", golden.substr(0, golden.size() - 5), false, true, " : truncated boxes"},
        {"header", golden.substr(0, 6), false, true, ""},
        {"version2", emptyVisiblers(2), false, false, ""},
        {"huge", hugeCount, false, true, ""},
        {"offset", badOffset, false, true, " : id list offset 100 outside the lists"},
        {"noboxes", noBoxes, true, false, ""},
    };
    for (const Case& c : cases) {
        const std::string folder = freshFolder(std::string("damaged_") + c.name);
        writeCompressed(folder + "/visiblers_5.vis.compressed", c.plain, CL_Lzma);
        Build build(folder, "Lzma");
        kxtest::LogCapture log;
        EXPECT_EQ(c.result, migrateVisiblers(names(folder), build.context)) << c.name;
        EXPECT_EQ(c.messages, !log.lines().empty()) << c.name;
        if (!c.reason.empty()) {
            // The message names the full path and then the reason, and it is the only line.
            EXPECT_EQ(std::vector<std::string>{"CRITICAL:Fail to read visiblers file " + folder +
                                               "/visiblers_5.vis.compressed" + c.reason},
                      log.lines());
        }
        if (c.result) {
            // The length 12 is given because the literal contains zero bytes, at the first of
            // which a plain C string would end. The count stays 0 and the version changes from 3
            // to 4.
            EXPECT_EQ(std::string("\x04\0\0\0\0\0\0\0\0\0\0\0", 12),
                      brotliDecoded(folder + "/visiblers.bin.br"));
        } else {
            EXPECT_TRUE(exists(folder + "/visiblers_5.vis.compressed")) << c.name;
        }
    }
    // Copied unchanged, the bad offset would give a 4.0 file that the 4.0 reader refuses: the step
    // fails instead of reporting a build whose boxes no viewer can load.
    std::string copied = readFile(kGolden + "visiblers.bin");
    // Makes sure that the byte set next really changes the file.
    ASSERT_EQ(0, copied[8]);
    copied[8] = 100;
    const std::string copyFolder = freshFolder("damaged_copy");
    writeFile(copyFolder + "/visiblers.bin", copied);
    ASSERT_EQ(0, std::system(
                     ("brotli -f -o '" + copyFolder + "/visiblers.bin.br' '" + copyFolder + "/visiblers.bin'")
                         .c_str()));
    zqVisibler::zqVisiblerIdTranslator translator;
    std::vector<kxBBox> boxes;
    std::string error;
    // The same damage is refused by the reader of the new format, here with the file built by the
    // tool and not by the step.
    EXPECT_FALSE(zqVisibler::FileStreaming::LoadVisiblersUtf8(copyFolder + "/visiblers.bin.br", translator,
                                                              boxes, true, &error));
    EXPECT_NE(std::string::npos, error.find("lies outside the id lists")) << error;

    // A file of another level than the build's is refused by the decompressor.
    const std::string folder = freshFolder("damaged_level");
    writeCompressed(folder + "/visiblers_5.vis.compressed", golden, CL_Zip);
    // The level of the build properties selects the decompressor; the content of the file is not
    // used to guess it. A zlib file in an "Lzma" build therefore fails, and the old file stays.
    Build build(folder, "Lzma");
    EXPECT_FALSE(migrateVisiblers(names(folder), build.context));
    EXPECT_TRUE(exists(folder + "/visiblers_5.vis.compressed"));
}

// ---- detection, folder part

std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Returns the path so that a call can stand inside another expression. The check is EXPECT because
// ASSERT cannot be used in a function that returns a value. The plain file is removed so that a
// folder scan does not meet it.
std::string brotliOf(const std::string& path, const std::string& plain) {
    writeFile(path + ".plain", plain);
    EXPECT_EQ(0, std::system(("brotli -f -o '" + path + "' '" + path + ".plain'").c_str()));
    std::remove((path + ".plain").c_str());
    return path;
}

// Joins the entries in their order and keeps repeated names, so the tests can check which header
// was found first.
std::string describe(const VersionMultiContainer& list) {
    std::string out;
    for (const Version& v : list) out += v.describe() + ";";
    return out;
}

TEST(FerrylockDetection, FolderScan) {
    const std::string folder = freshFolder("scan");
    // The version is the first 32-bit word; the text after it does not matter to the scan.
    writeFile(folder + "/high_0.bin", u32(3) + "rest");
    writeFile(folder + "/low_7.bin", u32(5));
    writeFile(folder + "/high.bin", u32(4));
    // Neither this name nor ld_static.bin.br belongs to a scanned kind: no version 9.0 may appear
    // in the results.
    writeFile(folder + "/other.bin", u32(9));
    brotliOf(folder + "/ld_static.bin.br", u32(9));
    // Of the four words, the first gives the pack version 3.0 and the last two the database
    // version 9.1; the 77 is not reported.
    writeFile(folder + "/data.cdb", u32(3) + u32(77) + u32(9) + u32(1));
    writeCompressed(folder + "/visiblers_3.vis.compressed", u32(3), CL_Zip);
    writeFile(folder + "/old.vis", u32(2));
    // Shorter than the four bytes of a version, so the file contributes no entry and the scan
    // still succeeds.
    brotliOf(folder + "/visiblers.bin.br", std::string("\x04\0", 2));  // two bytes: nothing
    brotliOf(folder + "/directorybuilddata.bin.br", u32(1));
    VersionMultiContainer visibility, packs, metadata, directoryData;
    // 258 is the device type of "Zip", the level the compressed visibility file above was written
    // with.
    ASSERT_TRUE(MigrationFerrylock::scanBuildFolder(folder, 258, visibility, packs, metadata, directoryData));
    // The order is that of the file names: high.bin (4), high_0.bin (3), low_7.bin (5), as a dot
    // sorts before an underscore.
    EXPECT_EQ("ZQ_FILE_PACK_VERSION 4.0;ZQ_FILE_PACK_VERSION 3.0;ZQ_FILE_PACK_VERSION 5.0;", describe(packs));
    EXPECT_EQ("ZQ_VISIBLERS_FILE_VERSION 2.0;ZQ_VISIBLERS_FILE_VERSION 3.0;", describe(visibility));
    EXPECT_EQ("TQ_METADATA_DOC_PACK_FILE_VERSION 3.0;TQ_PROJECT_DB 9.1;", describe(metadata));
    EXPECT_EQ("TQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION 1.0;", describe(directoryData));

    // In a 10.0 build (type 0) the ".vis.compressed" file is ignored.
    VersionMultiContainer visibility0, packs0, metadata0, directoryData0;
    ASSERT_TRUE(
        MigrationFerrylock::scanBuildFolder(folder, 0, visibility0, packs0, metadata0, directoryData0));
    EXPECT_EQ("ZQ_VISIBLERS_FILE_VERSION 2.0;", describe(visibility0));
}

TEST(FerrylockDetection, MetadataHeaders) {
    const std::string folder = freshFolder("headers");
    // Each document is stored as its length in 32 bits followed by its JSON text.
    auto docs = [](std::vector<std::string> jsons) {
        std::string out;
        for (const std::string& json : jsons) out += u32(static_cast<uint32_t>(json.size())) + json;
        return out;
    };
    // Version 2 has two plain words and then a brotli stream with the documents, so the version
    // can be read before anything is decompressed.
    auto v2 = [&](const std::string& name, const std::string& body) {
        const std::string stream = brotliOf(folder + "/" + name + ".body", body);
        writeFile(folder + "/" + name, u32(2) + u32(0) + readFile(stream));
        return folder + "/" + name;
    };
    // The flag cdb selects which of the two header readers gets the path. The field found may hold
    // entries although result is false, since the pack version is added before the rest of the
    // header is examined. In version 2 a document that is not JSON is skipped and the search goes
    // on, but one without an "_id" ends it, even if the wanted document comes next. A size of 0 is
    // logged; a stream that ends early is not.
    struct Case {
        const char* name;
        std::string path;
        bool cdb;
        bool result;
        std::string found;
        std::string log;
    } cases[] = {
        {"v3", (writeFile(folder + "/a.cdb", u32(3) + u32(0) + u32(9) + u32(1)), folder + "/a.cdb"), true,
         true, "TQ_METADATA_DOC_PACK_FILE_VERSION 3.0;TQ_PROJECT_DB 9.1;", ""},
        {"v5", (writeFile(folder + "/b.cdb", u32(5)), folder + "/b.cdb"), true, false,
         "TQ_METADATA_DOC_PACK_FILE_VERSION 5.0;", ""},
        {"v2settings",
         v2("c.cdb", docs({"{\"_id\":\"doc1\",\"version\":\"1.0\"}", "not json",
                           "{\"_id\":\"com.vorlane:scripts\",\"version\":\"9.1\"}"})),
         true, true, "TQ_METADATA_DOC_PACK_FILE_VERSION 2.0;TQ_PROJECT_DB 9.1;", ""},
        {"v2noid",
         v2("d.cdb", docs({"{\"name\":\"x\"}", "{\"_id\":\"com.vorlane:scripts\",\"version\":\"9.1\"}"})),
         true, false, "TQ_METADATA_DOC_PACK_FILE_VERSION 2.0;", ""},
        {"v2nosettings", v2("e.cdb", docs({"{\"_id\":\"a\"}"})), true, false,
         "TQ_METADATA_DOC_PACK_FILE_VERSION 2.0;", ""},
        {"v2size0", v2("f.cdb", u32(0)), true, false, "TQ_METADATA_DOC_PACK_FILE_VERSION 2.0;",
         "CRITICAL:Invalid document size"},
        {"v2short", v2("g.cdb", u32(100) + "{}"), true, false, "TQ_METADATA_DOC_PACK_FILE_VERSION 2.0;", ""},
        {"missing", folder + "/none.cdb", true, false, "", ""},
        {"docs4", (writeFile(folder + "/m.docs", u32(4) + u32(10) + u32(0)), folder + "/m.docs"), false, true,
         "TQ_METADATA_DOC_PACK_FILE_VERSION 4.0;TQ_PROJECT_DB 10.0;", ""},
        {"docs3", (writeFile(folder + "/n.docs", u32(3) + u32(10) + u32(0)), folder + "/n.docs"), false,
         false, "TQ_METADATA_DOC_PACK_FILE_VERSION 3.0;", ""},
    };
    // A document of 256 MiB and more (a settings document padded with blanks) is read like any other;
    // a size the stream does not hold is a short stream, without a message.
    const std::string big = folder + "/big.cdb";
    // The plain header goes first; the shell command below appends the compressed document to it.
    writeFile(big, u32(2) + u32(0));
    writeFile(folder + "/big.py", R"(import struct, sys
doc = b'{"_id":"com.vorlane:projectstatus","version":"9.1"}'
pad = (256 << 20) + 1 - len(doc)
out = sys.stdout.buffer
out.write(struct.pack('<I', len(doc) + pad) + doc)
while pad > 0:
    n = min(pad, 1 << 20)
    out.write(b' ' * n)
    pad -= n
)");
    // The document has (256 << 20) + 1 = 268435457 bytes, one above 256 MiB. The blanks after the
    // JSON object are valid and compress to almost nothing; quality 1 keeps the run short.
    ASSERT_EQ(0, std::system(("python3 '" + folder + "/big.py' | brotli -q 1 -c >> '" + big + "'").c_str()));
    // The second row announces nearly 4 GiB and delivers a few bytes, which must end as a short
    // stream.
    const Case large[] = {
        {"v2 settings of 256 MiB", big, true, true,
         "TQ_METADATA_DOC_PACK_FILE_VERSION 2.0;TQ_PROJECT_DB 9.1;", ""},
        {"v2 size beyond the stream", v2("h.cdb", u32(0xFFFFFFF0u) + "{\"_id\":\"com.vorlane:scripts\"}"),
         true, false, "TQ_METADATA_DOC_PACK_FILE_VERSION 2.0;", ""},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(large), std::end(large));
    for (const Case& c : all) {
        VersionMultiContainer list;
        kxtest::LogCapture log;
        const bool result = c.cdb ? MigrationFerrylock::readDataCdbHeader(c.path, list)
                                  : MigrationFerrylock::readMetadataDocsHeader(c.path, list);
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(c.found, describe(list)) << c.name;
        std::string lines;
        // The lines are joined without a separator; an empty text therefore stands for no message.
        for (const std::string& line : log.lines()) lines += line;
        EXPECT_EQ(c.log, lines) << c.name;
    }
}

TEST(FerrylockDetection, MergeKeepsTheFirstHeaderAndSkipsTargets) {
    MigrationFerrylock module;
    // Runs the same four entries in both orders, as a folder may hold an old and a new metadata
    // file at once.
    for (bool cdbFirst : {true, false}) {
        VersionMultiContainer list;
        const Version cdb(kMetadataDocPackFileVersion, 3, 0), docs(kMetadataDocPackFileVersion, 4, 0);
        const Version old(kProjectDbVersion, 9, 1), current(kProjectDbVersion, 10, 0);
        if (cdbFirst) {
            list.addVersion(cdb), list.addVersion(old), list.addVersion(docs), list.addVersion(current);
        } else {
            list.addVersion(docs), list.addVersion(current), list.addVersion(cdb), list.addVersion(old);
        }
        VersionDescriptor detected;
        // The database version is known before the merge, and the 9.1 must stay, even where 10.0
        // comes first in the list.
        detected.addOrReplaceVersion(Version(kProjectDbVersion, 9, 1));
        module.mergeDetectedVersions(list, detected);
        // For the pack version the first entry wins: 3 from data.cdb or 4 from the other file,
        // depending on the order.
        EXPECT_EQ(cdbFirst ? 3 : 4, detected.getVersion(kMetadataDocPackFileVersion).getMajorAbs());
        EXPECT_EQ("TQ_PROJECT_DB 9.1", detected.getVersion(kProjectDbVersion).describe());
    }
}

// ---- step driver and property readers

TEST(FerrylockDriver, StopsAtTheFirstFailingStep) {
    // A 4.0 build: step 1 fails before anything changes.
    const std::string migrated = freshFolder("driver_migrated");
    // The only visibility file is the new one, and the first step needs an old one.
    brotliOf(migrated + "/visiblers.bin.br", readFile(kGolden + "visiblers.bin"));
    writeFile(migrated + "/data.cdb", u32(3));
    Build done(migrated);
    MigrationFerrylock module;
    {
        kxtest::LogCapture log;
        EXPECT_FALSE(module.migrate(1, done.context));
        EXPECT_EQ(std::vector<std::string>{"CRITICAL:Fail to retrieve visiblers file"}, log.lines());
        // data.cdb is still there, so the steps after the failing one did not run.
        EXPECT_EQ((std::vector<std::string>{"data.cdb", "visiblers.bin.br"}), names(migrated));
    }
    // A 3.3 build without a database: steps 1 to 5 convert, the database step 6 stops the run;
    // data.cdb is replaced by "metadata.docs".
    const std::string old = freshFolder("driver_old");
    writeCompressed(old + "/visiblers_2.vis.compressed", readFile(kGolden + "visiblers_3.vis"), CL_Zip);
    writeCompressed(old + "/ld.zqgeom", readFile(kGolden + "ld.zqgeom"), CL_Zip);
    writeCompressed(old + "/DynamicLowDef.bin.compressed", readFile(kGolden + "DynamicLowDef.bin"), CL_Zip);
    writeCompressed(old + "/data.body", readFile(kGolden + "data.cdb.body"), CL_Zip);
    // The header of four words stays uncompressed and the compressed body follows it. The second
    // word, 258, is the device type of the zlib body.
    writeFile(old + "/data.cdb", u32(3) + u32(258) + u32(9) + u32(1) + readFile(old + "/data.body"));
    // The helper file must go, as the folder's names are compared as a whole below.
    std::remove((old + "/data.body").c_str());
    // Stands for what an interrupted run may leave behind; it must not stop the step that writes
    // this file.
    writeFile(old + "/metadata.docs", "partial");
    Build build(old);
    kxtest::LogCapture log;
    EXPECT_FALSE(module.migrate(1, build.context));
    // The single line comes from the database step, so the five steps before it ran without a
    // message.
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("CRITICAL:Build database migration has no database connection", log.lines()[0]);
    // Nothing is rolled back. The old files are already gone when the database step fails, so a
    // second run on this folder would meet new files only.
    EXPECT_EQ((std::vector<std::string>{"ld_dynamic.bin.br", "ld_static.bin.br", "metadata.docs",
                                        "visiblers.bin.br"}),
              names(old));
    // Steps other than 1 touch nothing.
    const std::string again = freshFolder("driver_step2");
    writeCompressed(again + "/visiblers_2.vis.compressed", readFile(kGolden + "visiblers_3.vis"), CL_Zip);
    Build second(again);
    // The return value is false here too, with a folder that step 1 could convert.
    EXPECT_FALSE(module.migrate(2, second.context));
    EXPECT_EQ(std::vector<std::string>{"visiblers_2.vis.compressed"}, names(again));
}

TEST(FerrylockDriver, PropertyReaders) {
    kx::kxVariant::kxVariantMapImpl properties;
    properties["text"] = kx::kxVariant("Lzma");
    properties["number"] = kx::kxVariant(12);
    properties["flag"] = kx::kxVariant(true);
    kx::kxVariant::kxVariantListImpl list;
    list.push_back(kx::kxVariant("a"));
    list.push_back(kx::kxVariant(2));
    properties["list"] = kx::kxVariant(list);
    // A number and a flag are turned into text, 12 into "12" and true into "true"; the default is
    // used for an absent name only.
    EXPECT_EQ("Lzma", getPropertyText(properties, "text", "x"));
    EXPECT_EQ("12", getPropertyText(properties, "number", "x"));
    EXPECT_EQ("true", getPropertyText(properties, "flag", "x"));
    EXPECT_EQ("x", getPropertyText(properties, "absent", "x"));
    // Differs from the stored list, so a mix-up of value and default would be noticed.
    kx::kxVariant::kxVariantListImpl fallback;
    fallback.push_back(kx::kxVariant("f"));
    EXPECT_EQ(list, getPropertyList(properties, "list", fallback));
    EXPECT_EQ(fallback, getPropertyList(properties, "absent", fallback));
    // A property that is not a list is wrapped into a list of one entry, so callers can loop over
    // the result in both cases.
    const kx::kxVariant::kxVariantListImpl wrapped = getPropertyList(properties, "text", fallback);
    ASSERT_EQ(1u, wrapped.size());
    EXPECT_EQ(kx::kxVariant("Lzma"), wrapped[0]);
}

}  // namespace
