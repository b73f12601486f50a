// Universal streams through kxUniversalStreamMeshDriver: streams framed here from the layout of
// kxUniversalStreamMeshDriver.h around scene object files built byte by byte, their filtered part
// produced and checked by Python's zlib.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSceneGraph/kxUniversalStreamMeshDriver.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace kx;

// Lowest byte first on any host, because the bytes are taken by shifting: 258 gives 02 01 00 00.
std::string u32(uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    return out;
}
// A string is its byte count followed by the bytes, with no terminator.
std::string text(const std::string& s) { return u32(uint32_t(s.size())) + s; }

// A scene object file holding one empty kx.kxNode (record layout of kxSceneObjectFile.h).
std::string nodeFile(uint32_t id, const std::string& name) {
    // With the name "n" this first part is 4 + 4 + 13 + 4 + 5 = 30 bytes long, which the damaged
    // stream test uses as its cutting point.
    std::string out = "ZQSO" + u32(1) + text("kx.kxNode") + u32(id) + text(name);
    // Two equal blocks of 15 floats and three bytes of 1, 63 bytes each.
    for (int t = 0; t < 2; ++t) {
        const float values[15] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1};
        for (float v : values) {
            // memcpy takes over the bit pattern of the float, where a cast would convert its
            // value.
            uint32_t bits = 0;
            std::memcpy(&bits, &v, 4);
            out += u32(bits);
        }
        out += "\x01\x01\x01";
    }
    return out + u32(0) + u32(0);
}

// Magic, version, number of stages, then one type of 4 bytes per stage: 12 + 4 * n bytes. The
// version can be set so that a test can ask for one the driver refuses.
std::string header(const std::vector<uint32_t>& chain, uint32_t version = 1) {
    std::string out = "KXUS" + u32(version) + u32(uint32_t(chain.size()));
    for (uint32_t type : chain) out += u32(type);
    return out;
}

// Python's zlib over bytes (compress true) or back.
std::string pythonZlib(const std::string& bytes, bool compress) {
    const kxtest::TempFolder tmp("universalstream");
    const std::string path = tmp.path("bytes");
    {
        // The stream must be closed, and so flushed, before the child process opens the file; the
        // inner scope does that.
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    // sys.stdout.buffer passes the bytes through unchanged, where print would encode text and add
    // a line end.
    const std::string result = kxtest::shellOutput(
        std::string("python3 -c \"import sys,zlib;sys.stdout.buffer.write(zlib.") +
        (compress ? "compress" : "decompress") + "(open(sys.argv[1],'rb').read()))\" " + path);
    return result;
}

// The xz program over bytes.
std::string xzOf(const std::string& bytes) {
    const kxtest::TempFolder tmp("universalstream_xz");
    const std::string path = tmp.path("bytes");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    // With -c the result goes to standard output instead of replacing the input file.
    const std::string result = kxtest::shellOutput("xz -c --check=crc64 " + path);
    return result;
}

// A driver with zlib filters registered both ways and an LZMA decompressor.
struct ZipDriver {
    ZipDriver()
        : compressor(kxIoDeviceCompressFactory::CreateCompressor(kxIoDeviceDelegable::Zip, 6, 0)),
          decompressor(
              kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Zip, 0, UINT64_MAX)),
          lzma(kxIoDeviceCompressFactory::CreateDeCompressor(259, 0, UINT64_MAX)) {
        // Both zip devices share type 258 and differ only in direction, so loading and saving each
        // find their own. LZMA can only be loaded here, which the last check of the damaged stream
        // test relies on. The stream gets plain pointers; the unique_ptr members stay the owners.
        driver.getStream().registerIoDeviceDelegable(compressor.get());
        driver.getStream().registerIoDeviceDelegable(decompressor.get());
        driver.getStream().registerIoDeviceDelegable(lzma.get());
    }
    // Wraps the bytes in a fresh device, so that one driver can be used for several loads in a
    // row, also after a failed one.
    bool load(const std::string& bytes, std::vector<kxPointer<kxObject>>& objects) {
        kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
        kxImageCatalog images;
        return driver.loadMeshes(objects, device, nullptr, LoadMeshOptions(), images);
    }
    // The filters are declared before the driver. Members are destroyed in reverse order, so the
    // driver goes first, while the devices registered with it still exist.
    std::unique_ptr<kxIoDeviceDelegable> compressor;
    std::unique_ptr<kxIoDeviceDelegable> decompressor;
    std::unique_ptr<kxIoDeviceDelegable> lzma;
    kxUniversalStreamMeshDriver driver;
};

// The text for a failed cast lets a wrong object type show up as a failed comparison instead of a
// crash.
std::string nameOf(const kxPointer<kxObject>& object) {
    const kxNode* node = DynamicCast<kxNode>(object.get());
    return node != nullptr ? node->GetName() : std::string("<not a node>");
}

TEST(kxUniversalStream, LoadsStreamsFramedByHand) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The chain lists stages in the order in which saving applies them, so the last one is
    // outermost: {258, 259} is zlib first and xz around it, and loading undoes 259 first. Type 257
    // passes bytes through and needs no device from ZipDriver.
    const Case cases[] = {
        {"no chain", header({}) + nodeFile(3, "plain")},
        {"raw stage", header({257}) + nodeFile(3, "plain")},
        {"zip", header({258}) + pythonZlib(nodeFile(3, "zipped"), true)},
        {"lzma by xz", header({259}) + xzOf(nodeFile(3, "xz"))},
        {"zip then lzma", header({258, 259}) + xzOf(pythonZlib(nodeFile(3, "both"), true))},
        {"zip twice", header({258, 258}) + pythonZlib(pythonZlib(nodeFile(3, "twice"), true), true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipDriver zip;
        std::vector<kxPointer<kxObject>> objects;
        // A second stage of one type needs a second device.
        auto second = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Zip, 0, UINT64_MAX);
        // With one zip decompressor the second 258 finds no free device. The same driver then
        // loads the stream once another device is registered, so the failure left nothing behind.
        if (std::string(c.name) == "zip twice") {
            EXPECT_FALSE(zip.load(c.bytes, objects)) << "one device cannot be two stages";
            EXPECT_EQ(zip.driver.getLastError(), "Fail to load universal stream: no device for type 258");
            EXPECT_TRUE(objects.empty());
            zip.driver.getStream().registerIoDeviceDelegable(second.get());
        }
        ASSERT_TRUE(zip.load(c.bytes, objects)) << zip.driver.getLastError();
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_NE(nameOf(objects[0]), "<not a node>");
    }
}

TEST(kxUniversalStream, SavesItsChainInTheHeader) {
    ZipDriver zip;
    kxPointer<kxObject> node(new kxNode());
    node->SetName("saved");
    for (const std::vector<int>& chain : {std::vector<int>{}, std::vector<int>{258}}) {
        SCOPED_TRACE(chain.size());
        // The chain stays set on the stream until it is replaced, so the empty one is set
        // explicitly as well.
        zip.driver.getStream().setSaveDelegableChain(chain);
        std::string bytes;
        kxIoDeviceByteContainer<std::string> device(bytes);
        ASSERT_TRUE(zip.driver.saveMeshes({node}, device, nullptr, SaveMeshOptions()))
            << zip.driver.getLastError();
        const std::vector<uint32_t> expectedChain(chain.begin(), chain.end());
        // The header stays outside the filters: it must be readable before the chain is known.
        ASSERT_EQ(bytes.substr(0, 12 + 4 * chain.size()), header(expectedChain));
        const std::string content = bytes.substr(12 + 4 * chain.size());
        // Compressed bytes may differ between zlib builds, so the content is compared after Python
        // has unpacked it. The node got its identifier on construction, so the expected file takes
        // it from there.
        EXPECT_EQ(chain.empty() ? content : pythonZlib(content, false), nodeFile(node->GetID(), "saved"));
        std::vector<kxPointer<kxObject>> objects;
        ASSERT_TRUE(zip.load(bytes, objects)) << zip.driver.getLastError();
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(nameOf(objects[0]), "saved");
    }
}

TEST(kxUniversalStream, RefusesDamagedStreams) {
    const std::string zipped = header({258}) + pythonZlib(nodeFile(3, "n"), true);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // An empty error stands for any message with the common prefix. The huge chain is refused for
    // its length, although no entry follows it. Cutting header({258}), 16 bytes long, to 14 leaves
    // half a type. The zip stream loses its 4-byte checksum and one byte before it, and the cut
    // content ends right after the node's name.
    const Case cases[] = {
        {"empty", "", "Fail to load universal stream: not a universal stream"},
        {"other magic", nodeFile(3, "n"), "Fail to load universal stream: not a universal stream"},
        {"version 2", header({}, 2) + nodeFile(3, "n"),
         "Fail to load universal stream: unknown format version"},
        {"chain of 9", header({257, 257, 257, 257, 257, 257, 257, 257, 257}),
         "Fail to load universal stream: invalid device chain length"},
        {"huge chain", "KXUS" + u32(1) + u32(0xFFFFFFFFu),
         "Fail to load universal stream: invalid device chain length"},
        {"chain cut", header({258}).substr(0, 14), "Fail to load universal stream: device chain cut short"},
        {"no device", header({513}) + "xx", "Fail to load universal stream: no device for type 513"},
        {"zip cut", zipped.substr(0, zipped.size() - 5), ""},
        {"content cut", header({}) + nodeFile(3, "n").substr(0, 30), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipDriver zip;
        std::vector<kxPointer<kxObject>> objects;
        EXPECT_FALSE(zip.load(c.bytes, objects));
        EXPECT_TRUE(objects.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(zip.driver.getLastError(), c.error);
        } else {
            // rfind with position 0 looks only at the start, so a result of 0 means that the text
            // begins with the prefix.
            EXPECT_EQ(zip.driver.getLastError().rfind("Fail to load universal stream: ", 0), 0u);
        }
        // The filters are free again: a good stream loads next.
        ASSERT_TRUE(zip.load(zipped, objects)) << zip.driver.getLastError();
    }
    // Saving needs a compressor for every stage.
    ZipDriver zip;
    // A compressor exists for 258 but not for 259, where only the loading direction is registered,
    // so the error names the second stage.
    zip.driver.getStream().setSaveDelegableChain({258, 259});
    std::string bytes;
    kxIoDeviceByteContainer<std::string> device(bytes);
    EXPECT_FALSE(
        zip.driver.saveMeshes({kxPointer<kxObject>(new kxNode())}, device, nullptr, SaveMeshOptions()));
    EXPECT_EQ(zip.driver.getLastError(), "Fail to save universal stream: no device for type 259");
}

TEST(kxUniversalStream, RegisteredWithTheIoManager) {
    // Creates the manager that msInstance points to; the driver list read below belongs to it.
    initializeKxSceneGraph();
    ASSERT_NE(kxIoManager::msInstance, nullptr);
    ZipDriver zip;
    auto& drivers = kxIoManager::msInstance->meshDrivers;
    const size_t before = drivers.size();
    // The same driver is registered twice, first at the end and then at the front: the second call
    // moves it instead of adding it again.
    kxIoManager::registerDriver<kxCoreMeshDriver>(drivers, &zip.driver, false);
    kxIoManager::registerDriver<kxCoreMeshDriver>(drivers, &zip.driver, true);
    ASSERT_EQ(drivers.size(), before + 1) << "registered once";
    EXPECT_EQ(drivers.front(), &zip.driver) << "at the front";

    const std::string stream = header({258}) + pythonZlib(nodeFile(5, "through core"), true);
    kxIoDeviceByteContainerReadOnly device(stream.data(), stream.size());
    kxCoreMeshDriver* core = drivers.front();
    // The content decides: a device with the right magic gives 2, another file gives 0, and so
    // does a bare name without a device.
    EXPECT_EQ(core->canLoad({&device, std::string()}, LoadMeshOptions()), 2);
    // Probing has to restore the position, because loadMeshes below reads the same device from the
    // start.
    EXPECT_EQ(device.getCurrentPos(), 0) << "position kept";
    const std::string other = nodeFile(5, "n");
    kxIoDeviceByteContainerReadOnly otherDevice(other.data(), other.size());
    EXPECT_EQ(core->canLoad({&otherDevice, std::string()}, LoadMeshOptions()), 0);
    EXPECT_EQ(core->canLoad({nullptr, "kxus"}, LoadMeshOptions()), 0);
    std::vector<kxPointer<kxObject>> objects;
    ASSERT_TRUE(core->loadMeshes(objects, std::string(), &device, LoadMeshOptions()));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(nameOf(objects[0]), "through core");
    const kxtest::TempFolder tmp("universalstream");
    // The folder does not exist, so opening must fail. With a null device the driver opens the
    // path itself, and the reason arrives through getMessages.
    const std::string missing = tmp.path("missing/stream");
    EXPECT_FALSE(core->loadMeshes(objects, missing, nullptr, LoadMeshOptions()));
    ASSERT_FALSE(core->getMessages().empty());
    EXPECT_EQ(core->getMessages().back(), "Fail to load universal stream: cannot open " + missing);

    // The list holds a plain pointer to a local object, so the driver is taken out before zip goes
    // out of scope. The size is read before the shutdown, as drivers refers to the manager's own
    // list.
    kxIoManager::unregisterDriver<kxCoreMeshDriver>(drivers, &zip.driver);
    EXPECT_EQ(drivers.size(), before);
    terminateKxSceneGraph();
}

}  // namespace
