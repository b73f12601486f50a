// Scene object files through kxFileStreamMeshDriver, against files built here byte by byte from the
// layout of kxSceneObjectFile.h and the records of the scene content classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxOutlineMetadata.h"

namespace {

using namespace kx;

// Little-endian appends.
struct Bytes {
    std::string data;
    // The appenders return the object itself so that a record can be written as one chain, in file
    // order.
    Bytes& u8(uint8_t v) {
        data.push_back(char(v));
        return *this;
    }
    Bytes& u32(uint32_t v) {
        // The lowest byte goes first whatever the host's byte order: 2 becomes 02 00 00 00.
        for (int i = 0; i < 4; ++i) data.push_back(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& f32(float v) {
        uint32_t bits = 0;
        // Copies the bit pattern, not the value: 1.0f is 0x3F800000 and is appended as 00 00 80
        // 3F.
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Bytes& text(const std::string& s) {
        // The length comes first and no terminator follows: "a" takes five bytes, 01 00 00 00 61,
        // and an empty text four zero bytes.
        u32(uint32_t(s.size()));
        data += s;
        return *this;
    }
    // kxSpatial's two identity placements: matrix, translation, scale, three flags.
    Bytes& identities() {
        for (int t = 0; t < 2; ++t) {
            // Nine matrix values, three of translation, three of scale. With the three flag bytes
            // a placement takes 63 bytes, so the pair takes 126.
            const float values[15] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1};
            for (float v : values) f32(v);
            u8(1).u8(1).u8(1);
        }
        return *this;
    }
};

Bytes header() {
    Bytes b;
    // Eight bytes in all, the four letters and the version. No object count follows, so a reader
    // finds the last object by reaching the end of the data.
    b.data = "ZQSO";
    b.u32(1);
    return b;
}

// A kx.kxNode record with children records already encoded.
Bytes& node(Bytes& b, uint32_t id, const std::string& name, const std::vector<std::string>& children,
            const std::string& metadata = std::string(), uint32_t metadataCount = 0) {
    // The metadata count is written as given and not checked against the encoded entries, so the
    // caller must keep the two in step. The child count is taken from the vector.
    b.text("kx.kxNode").u32(id).text(name).identities().u32(metadataCount);
    b.data += metadata;
    b.u32(uint32_t(children.size()));
    for (const std::string& child : children) b.data += child;
    return b;
}

// With a one-letter name the record is 156 bytes: 13 for the type name, 4 for the identifier, 5
// for the name, 126 for the placements and 4 for each of the two zero counts.
std::string emptyNode(uint32_t id, const std::string& name) {
    Bytes b;
    return node(b, id, name, {}).data;
}

// An outline metadata entry holding the 32-bit segment list 0-1.
std::string outlineEntry(uint32_t id, uint32_t bufferId) {
    Bytes b;
    b.text("kx.kxOutlineMetadata").u32(id).text("").u8(1);
    // The last three numbers are the index count, 2, and the indices 0 and 1 that the metadata
    // test reads back.
    b.text("kx.kxIndexBuffer").u32(bufferId).text("").u32(1).u32(2).u32(0).u32(1);
    return b.data;
}

// Reads through readBytes only: no seeking, no size.
class StreamOnly : public kxIoDevice {
public:
    explicit StreamOnly(const std::string& bytes) : kxIoDevice(Read), mBytes(bytes) {}
    size_t readBytes(char* data, size_t size) override {
        // mPos never passes the end, so the subtraction cannot wrap. A request beyond the end is
        // cut short, and at the end it gives 0.
        const size_t n = std::min(size, mBytes.size() - mPos);
        std::memcpy(data, mBytes.data() + mPos, n);
        mPos += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPos == mBytes.size(); }

private:
    std::string mBytes;
    size_t mPos = 0;
};

struct Cancelled : kxProgressNotifierCancelSupportOnly {
    // Cancelled from construction on, so the driver meets the request at its first check, with no
    // timing involved.
    Cancelled() { cancel(); }
};

// Runs one load with a fresh driver and image catalogue, so no state carries over between calls.
// The result is returned rather than asserted, because many callers expect a failure.
bool load(const std::string& bytes, std::vector<kxPointer<kxObject>>& objects, bool seekable,
          bool metadata = true, kxProgressNotifierInterface* progress = nullptr,
          std::string* error = nullptr) {
    kxFileStreamMeshDriver driver;
    LoadMeshOptions options;
    options.loadMetadata = metadata;
    kxImageCatalog images;
    bool ok = false;
    if (seekable) {
        kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
        ok = driver.loadMeshes(objects, device, progress, options, images);
    } else {
        StreamOnly device(bytes);
        ok = driver.loadMeshes(objects, device, progress, options, images);
    }
    // Checked on failed loads too: none of the files built here refers to an image.
    EXPECT_TRUE(images.empty());
    // The driver ends with this function, so its message is copied out for the caller.
    if (error != nullptr) *error = driver.getLastError();
    return ok;
}

std::string save(const std::vector<kxPointer<kxObject>>& objects, bool metadata) {
    std::string bytes;
    kxIoDeviceByteContainer<std::string> device(bytes);
    kxFileStreamMeshDriver driver;
    SaveMeshOptions options;
    options.saveMetadata = metadata;
    EXPECT_TRUE(driver.saveMeshes(objects, device, nullptr, options)) << driver.getLastError();
    return bytes;
}

TEST(kxFileStreamMeshDriver, LoadsEveryObjectOfAHandWrittenFile) {
    Bytes file = header();
    // Two top-level records, the first with a nested child. The loader must return two objects,
    // not three, with "c" reachable only through "a".
    node(file, 7, "a", {emptyNode(8, "c")});
    file.data += emptyNode(9, "b");
    for (bool seekable : {true, false}) {
        std::vector<kxPointer<kxObject>> objects;
        std::string error;
        ASSERT_TRUE(load(file.data, objects, seekable, true, nullptr, &error)) << error;
        ASSERT_EQ(objects.size(), 2u);
        kxNode* a = DynamicCast<kxNode>(objects[0].get());
        kxNode* b = DynamicCast<kxNode>(objects[1].get());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->GetName(), "a");
        EXPECT_EQ(b->GetName(), "b");
        ASSERT_EQ(a->GetQuantity(), 1);
        EXPECT_EQ(a->GetChild(0)->GetName(), "c");
        EXPECT_EQ(b->GetQuantity(), 0);

        // Saved again: the same bytes but for the identifiers, which are the objects' own.
        Bytes expected = header();
        // The child's record is encoded with the loaded child's own identifier as well, otherwise
        // the nested bytes would differ.
        node(expected, a->GetID(), "a", {emptyNode(a->GetChild(0)->GetID(), "c")});
        expected.data += emptyNode(b->GetID(), "b");
        EXPECT_EQ(save(objects, true), expected.data);
    }
}

TEST(kxFileStreamMeshDriver, MetadataOnlyWhenAsked) {
    Bytes file = header();
    node(file, 3, "m", {}, outlineEntry(4, 5), 1);
    std::vector<kxPointer<kxObject>> with;
    ASSERT_TRUE(load(file.data, with, true, true));
    kxNode* kept = DynamicCast<kxNode>(with[0].get());
    ASSERT_NE(kept->getMetadata<kxOutlineMetadata>(), nullptr);
    const kxPointer<kxIndexBuffer> segments = kept->getMetadata<kxOutlineMetadata>()->getIBuffer();
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->GetIndexQuantity(), 2);
    EXPECT_EQ(segments->GetData()[1], 1u);

    std::vector<kxPointer<kxObject>> without;
    // The entry lies before the child count in the record, so the loader has to get past its bytes
    // correctly even when it does not keep it.
    ASSERT_TRUE(load(file.data, without, true, false));
    EXPECT_EQ(DynamicCast<kxNode>(without[0].get())->getMetadataCount(), 0u);

    // Saved with metadata: the file's entry again; without: an empty list.
    const kxMetadataInterface* entry = kept->getMetadataAt(0);
    // The entry and its index buffer each carry an identifier of their own, so both are taken from
    // the loaded objects.
    Bytes withEntry = header();
    node(withEntry, kept->GetID(), "m", {}, outlineEntry(entry->GetID(), segments->GetID()), 1);
    EXPECT_EQ(save(with, true), withEntry.data);
    Bytes bare = header();
    node(bare, kept->GetID(), "m", {});
    // The node still holds its metadata here; the save option alone leaves it out and makes the
    // count 0.
    EXPECT_EQ(save(with, false), bare.data);
}

TEST(kxFileStreamMeshDriver, RefusesDamagedFiles) {
    Bytes whole = header();
    // One top-level object on purpose: with two, a cut exactly between them would leave a valid
    // shorter file, and the loop over all cuts below would not hold.
    node(whole, 1, "a", {emptyNode(2, "c")});
    Bytes badVersion;
    // Written out by hand because header() puts version 1. The node after it is well formed, which
    // leaves the version as the sole reason to refuse.
    badVersion.data = "ZQSO";
    badVersion.u32(2);
    badVersion.data += emptyNode(1, "a");
    Bytes unknownType = header();
    unknownType.text("kx.kxNoSuchThing").u32(1);
    Bytes hugeChildCount = header();
    // Announces 2147483647 children and then ends, so the count has to be refused without the data
    // to back it.
    hugeChildCount.text("kx.kxNode").u32(1).text("a").identities().u32(0).u32(0x7FFFFFFF);
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"empty", "", "Fail to load data: "},
        {"magic", "ZQSZ" + whole.data.substr(4), "Fail to load data: not a scene object file"},
        {"version", badVersion.data, "Fail to load data: unsupported format version 2"},
        {"header only", header().data, "Fail to load data: "},
        {"trailing byte", whole.data + "x", "Fail to load data: "},
        {"unknown type", unknownType.data, "Fail to load data: "},
        {"child count", hugeChildCount.data, "Fail to load data: "},
    };
    for (const auto& c : cases) {
        for (bool seekable : {true, false}) {
            std::vector<kxPointer<kxObject>> objects;
            std::string error;
            EXPECT_FALSE(load(c.bytes, objects, seekable, true, nullptr, &error)) << c.name;
            EXPECT_TRUE(objects.empty()) << c.name;
            // rfind from position 0 matches only at the start, so this is a prefix test. Rows that
            // give just the common prefix leave the rest of the message open.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
        }
    }
    // Every cut of a good file fails cleanly.
    for (size_t cut = 0; cut < whole.data.size(); ++cut) {
        // The parity of the cut alternates the two devices: even lengths are read from the
        // seekable one, odd lengths from the stream. Cut 0 is the empty file and cut 8 the bare
        // header.
        std::vector<kxPointer<kxObject>> objects;
        EXPECT_FALSE(load(whole.data.substr(0, cut), objects, cut % 2 == 0)) << cut;
        EXPECT_TRUE(objects.empty());
    }
}

TEST(kxFileStreamMeshDriver, CancelledAndRefusedCalls) {
    Bytes file = header();
    node(file, 1, "a", {});
    Cancelled cancelled;
    std::vector<kxPointer<kxObject>> objects;
    std::string error;
    EXPECT_FALSE(load(file.data, objects, true, true, &cancelled, &error));
    // The file itself is good, so the refusal comes from the notifier alone.
    EXPECT_EQ(error, "Fail to load data: cancelled");
    EXPECT_TRUE(objects.empty());

    kxFileStreamMeshDriver driver;
    std::string bytes;
    kxIoDeviceByteContainer<std::string> device(bytes);
    const SaveMeshOptions options;
    EXPECT_FALSE(driver.saveMeshes({}, device, nullptr, options));
    EXPECT_EQ(driver.getLastError(), "Fail to save data: no object");
    // One null entry refuses the whole call, even with a valid object in front of it.
    EXPECT_FALSE(driver.saveMeshes({kxPointer<kxObject>(new kxNode()), nullptr}, device, nullptr, options));
    EXPECT_EQ(driver.getLastError(), "Fail to save data: no object");
    // Emptied first, so that the check at the end speaks for the cancelled save alone: it must not
    // leave even a header behind.
    bytes.clear();
    EXPECT_FALSE(driver.saveMeshes({kxPointer<kxObject>(new kxNode())}, device, &cancelled, options));
    EXPECT_EQ(driver.getLastError(), "Fail to save data: cancelled");
    EXPECT_TRUE(bytes.empty());
}

}  // namespace

namespace {

TEST(kxFileStreamMeshDriver, AppendsToTheFileOfASave) {
    kxPointer<kxNode> a(new kxNode());
    a->SetName("a");
    kxPointer<kxNode> b(new kxNode());
    b->SetName("b");
    std::string bytes;
    kxIoDeviceByteContainer<std::string> device(bytes);
    kxFileStreamMeshDriver driver;
    ASSERT_TRUE(driver.saveMeshes({kxPointer<kxObject>(a.get())}, device, nullptr, SaveMeshOptions()));
    // Uses the device as the save left it, positioned after the first object. A second header at
    // this point would be read as the start of a record.
    ASSERT_TRUE(driver.appendMeshes({kxPointer<kxObject>(b.get())}, device, nullptr, SaveMeshOptions()));
    // One header, then both objects: the bytes of the hand-written file of the two.
    Bytes expected = header();
    // Both nodes are default placed, without children or metadata, which is exactly what emptyNode
    // encodes.
    expected.data += emptyNode(a->GetID(), "a") + emptyNode(b->GetID(), "b");
    EXPECT_EQ(bytes, expected.data);
    std::vector<kxPointer<kxObject>> objects;
    // Loading the result shows that an appended object is found like one saved in the first call,
    // and in the order of writing.
    ASSERT_TRUE(load(bytes, objects, true));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1]->GetName(), "b");
}

}  // namespace
