/*
 * Checks GeometryDriverHelper by saving small scene graphs to byte vectors, loading them back, and
 * comparing either the objects or the exact bytes and error texts. Two file forms are covered: a
 * plain one starting with "ZQSO", and a compressed one starting with "ZQSZ" that wraps the plain
 * bytes in a 12-byte header and a zlib stream. The static save supplies the reference bytes that
 * the instance saves are measured against. Damaged, truncated, cancelled and oversized input is
 * then fed to loadData to pin down what happens to the output pointer and the error string. An
 * instance keeps its last error, last byte counts and deflate thread setting between saves, so the
 * order of calls on one helper matters.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/tests/ZqszBombs.h"

namespace {

using namespace kx;
using zq::GeometryDriverHelper;

// Asks for cancellation from the first poll, so a load or save given this object has to stop
// without finishing. Both the load and the save tests use it.
struct Cancelled : kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return true; }
};

// Writes the object in the plain form through the static saveData. The result is the baseline for
// both layout checks and compressed comparisons.
std::vector<char> save(const kxObject& object) {
    std::vector<char> bytes;
    kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    std::string error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function returning a vector. After a failed save the caller still gets
    // whatever bytes were written.
    EXPECT_TRUE(GeometryDriverHelper::saveData(device, object, &error)) << error;
    return bytes;
}

// Builds root, group and mesh, three levels deep, so that a load has to recurse and create more
// than one type. The returned pointer is raw; each caller puts it in a kxPointer at once, which
// then owns the tree.
kxNode* sampleNode() {
    kxAttributes a;
    a.SetPositionChannels(3);
    kxNode* root = new kxNode();
    root->SetName("root");
    kxNode* group = new kxNode();
    root->AttachChild(group);
    // The mesh has three vertices with positions only and three 32-bit indices, which keeps the
    // file short enough for the tests that loop over each of its bytes.
    group->AttachChild(
        new kxTriMesh(new kxVertexBuffer(a, 3), new kxIndexBuffer(3, kxIndexBuffer::IBT_32BIT)));
    return root;
}

// Pins the plain layout byte by byte: magic at 0 to 3, version at 4 to 7 with the low byte first,
// name length at 8, name from 12. The loading tests patch bytes at these offsets, so a layout
// change has to be carried over to them.
TEST(GeometryDriverHelper, HeaderBytes) {
    kxPointer<kxNode> node(new kxNode());
    const std::vector<char> bytes = save(*node);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.data(), 4), "ZQSO");
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5] | bytes[6] | bytes[7], 0);
    // Then the type name: i32 length and "kx.kxNode".
    EXPECT_EQ(bytes[8], 9);
    EXPECT_EQ(std::string(bytes.data() + 12, 9), "kx.kxNode");
}

// Round trip in strict mode, where bytes left over after the object would fail the load. The tree
// is walked down to the mesh to show that nested children come back with their own types.
TEST(GeometryDriverHelper, LoadsANode) {
    kxPointer<kxNode> source(sampleNode());
    const std::vector<char> bytes = save(*source);
    kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    kxPointer<kxNode> node;
    std::string error;
    ASSERT_TRUE(GeometryDriverHelper::loadData(device, node, nullptr, true, &error)) << error;
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetName(), "root");
    ASSERT_EQ(node->GetQuantity(), 1);
    kxNode* group = DynamicCast<kxNode>(node->GetChild(0));
    ASSERT_NE(group, nullptr);
    EXPECT_NE(DynamicCast<kxTriMesh>(group->GetChild(0)), nullptr);
    // The caller's pointer must hold the single reference. A higher count would mean the loader
    // kept one, and the tree would leak.
    EXPECT_EQ(node->GetReferences(), 1);
}

// A file that parses but holds another type is treated differently from a broken one: the load
// returns false and also clears the output, whereas a failed parse leaves the output as it was.
TEST(GeometryDriverHelper, NotANodeGivesNull) {
    kxAttributes a;
    a.SetPositionChannels(3);
    kxPointer<kxTriMesh> mesh(new kxTriMesh(new kxVertexBuffer(a, 1), nullptr));
    const std::vector<char> bytes = save(*mesh);
    kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    // Starts out non-null so that the null seen afterwards must come from the load.
    kxPointer<kxNode> node(new kxNode());
    EXPECT_FALSE(GeometryDriverHelper::loadData(device, node, nullptr, false));
    EXPECT_FALSE(node);
}

// Runs damaged copies of one good file through the loader and checks that the output pointer keeps
// its old object. The same keep pointer serves all the table cases, so a single wrongful
// assignment would show up in the later ones too.
TEST(GeometryDriverHelper, FailedLoadsLeaveTheOutput) {
    kxPointer<kxNode> source(sampleNode());
    std::vector<char> bytes = save(*source);
    kxPointer<kxNode> keep(new kxNode());
    // The raw address is remembered because a non-null check alone would miss a replacement by
    // another node.
    kxNode* before = keep.get();
    struct Case {
        const char* name;
        std::vector<char> data;
        bool strict;
        // Null means the full text is not compared; only the common prefix is checked then.
        const char* error;
    };
    std::vector<char> badMagic = bytes;
    badMagic[0] = 'X';
    std::vector<char> badVersion = bytes;
    badVersion[4] = 2;
    std::vector<char> trailing = bytes;
    trailing.push_back(0);
    std::vector<char> hugeCount = bytes;
    // The root's child count sits right before the child's type-name length; make it enormous.
    const std::string childType = "kx.kxNode";
    // The search starts at 21, the first byte after the root's own type name (12 + 9), because the
    // root has the same type and would match first. Going back 8 skips the 4-byte name length and
    // lands on the 4-byte child count.
    size_t at = std::string(bytes.begin(), bytes.end()).find(childType, 21) - 8;
    // The count becomes 0x7f7f7f7f, or 2139062143: still positive as a signed 32-bit value, so a
    // check for negative counts would not stop it, yet far more children than the file has bytes.
    hugeCount[at] = hugeCount[at + 1] = hugeCount[at + 2] = hugeCount[at + 3] = char(0x7f);
    const Case cases[] = {
        {"magic", badMagic, false, "Fail to load data: not a scene object file"},
        {"version", badVersion, false, "Fail to load data: unsupported format version 2"},
        {"trailing", trailing, true, "Fail to load data: unexpected bytes after the object"},
        {"count", hugeCount, false, nullptr},
    };
    for (const Case& c : cases) {
        kxIoDeviceByteContainerReadOnly device(c.data.data(), c.data.size());
        std::string error;
        // Only the trailing case needs strict; the others must fail even in the lenient mode.
        EXPECT_FALSE(GeometryDriverHelper::loadData(device, keep, nullptr, c.strict, &error)) << c.name;
        EXPECT_EQ(keep.get(), before) << c.name;
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error) << c.name;
        }
        // rfind with position 0 can only match at the start, which makes this a prefix test.
        EXPECT_EQ(error.rfind("Fail to load data", 0), 0u) << c.name;
    }
    {  // trailing bytes pass without strict
        kxIoDeviceByteContainerReadOnly device(trailing.data(), trailing.size());
        // This load succeeds and therefore replaces the object in keep, so it has to come after
        // the loop that compares against before.
        EXPECT_TRUE(GeometryDriverHelper::loadData(device, keep, nullptr, false));
    }
    {
        kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
        kxPointer<kxNode> node;
        Cancelled cancelled;
        EXPECT_FALSE(GeometryDriverHelper::loadData(device, node, &cancelled, false));
    }
    // Tries each proper prefix of the file, from zero bytes to one short of the end. Lenient mode
    // forgives extra bytes but never missing ones, and a partly built tree must not reach the
    // output.
    for (size_t n = 0; n < bytes.size(); ++n) {
        kxIoDeviceByteContainerReadOnly device(bytes.data(), n);
        kxPointer<kxNode> node;
        EXPECT_FALSE(GeometryDriverHelper::loadData(device, node, nullptr, false)) << n;
        EXPECT_FALSE(node);
    }
}

// Changes one byte at a time and loads the result. Surviving the loop is the main check, since
// many changes, such as one inside a vertex coordinate, still give a valid file.
TEST(GeometryDriverHelper, CorruptBytesNeverCrash) {
    kxPointer<kxNode> source(sampleNode());
    kxOutlineMetadata* outline = new kxOutlineMetadata();
    outline->setIndexBuffer(new kxIndexBuffer(4, kxIndexBuffer::IBT_32BIT));
    // The metadata with its own index buffer brings another object type and another counted array
    // into the file, so their reading code meets damaged bytes as well.
    source->setMetadata(outline);
    const std::vector<char> bytes = save(*source);
    // Every byte set to a few telling values: a load either fails or yields a node.
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Zero, 0x7f and 0xff push lengths and counts to their extremes, while the XOR makes an
        // off-by-one or near value. For the name length 9 at offset 8 the tries are 0, 127, 255
        // and 8. The XOR value differs from the saved byte in each case, even where one of the
        // other three equals it.
        for (char value : {char(0), char(0x7f), char(0xff), char(bytes[i] ^ 1)}) {
            std::vector<char> corrupt = bytes;
            corrupt[i] = value;
            kxIoDeviceByteContainerReadOnly device(corrupt.data(), corrupt.size());
            kxPointer<kxNode> node;
            if (GeometryDriverHelper::loadData(device, node, nullptr, false)) {
                EXPECT_TRUE(node);
            }
        }
    }
}

// Uses the overload taking a kxPointer to kxObject, which accepts the file's root whatever its
// class. The cast then shows that the concrete type was still created.
TEST(GeometryDriverHelper, GeneralFormLoadsAnyObject) {
    kxPointer<kxNode> source(sampleNode());
    const std::vector<char> bytes = save(*source);
    kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    kxPointer<kxObject> object;
    ASSERT_TRUE(GeometryDriverHelper::loadData(device, object, nullptr, true));
    EXPECT_NE(DynamicCast<kxNode>(object.get()), nullptr);
}

}  // namespace

namespace {

// Saves through an instance, which unlike the static call remembers its error and byte counts for
// the caller to query. The object is wrapped in a temporary kxPointer, so callers must hold a
// reference of their own or the object would be freed when the temporary goes away.
std::vector<char> saveCompressed(GeometryDriverHelper& helper, kxObject* object, bool compress = true) {
    std::vector<char> bytes;
    kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    EXPECT_TRUE(helper.saveData(device, kxPointer<kxObject>(object), nullptr, compress))
        << helper.getLastError();
    return bytes;
}

// Checks the compressed header, both byte counts and a strict load. The same static loadData reads
// both forms, telling them apart by the magic.
TEST(GeometryDriverHelper, CompressedFormLoadsAndReportsItsSizes) {
    kxPointer<kxNode> source(sampleNode());
    const std::vector<char> plain = save(*source);
    GeometryDriverHelper helper;
    const std::vector<char> bytes = saveCompressed(helper, source.get());
    uint64_t written = 0, uncompressed = 0;
    helper.getLastSaveByteCount(written, uncompressed);
    // The written count covers the whole file, 12-byte header included; the uncompressed count is
    // the size of the plain form.
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(uncompressed, plain.size());
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.data(), 4), "ZQSZ");
    EXPECT_EQ(bytes[4], 1);
    uint32_t size = 0;
    // Offset 8 holds the plain size as four bytes. Copying them out avoids a misaligned read
    // through a cast pointer.
    std::memcpy(&size, bytes.data() + 8, 4);
    EXPECT_EQ(size, plain.size());

    kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    kxPointer<kxNode> node;
    std::string error;
    ASSERT_TRUE(GeometryDriverHelper::loadData(device, node, nullptr, true, &error)) << error;
    EXPECT_EQ(node->GetName(), "root");
    EXPECT_EQ(node->GetQuantity(), 1);

    // Uncompressed, the instance writes the plain file.
    const std::vector<char> same = saveCompressed(helper, source.get(), false);
    // With compression off there is no wrapper at all: the output equals the static save, and both
    // counts become the plain size, replacing those of the previous save.
    EXPECT_EQ(same, plain);
    helper.getLastSaveByteCount(written, uncompressed);
    EXPECT_EQ(written, plain.size());
    EXPECT_EQ(uncompressed, plain.size());
}

// A wavy grid of n x n vertices with normals, as one mesh under a node.
kxNode* gridNode(int n) {
    kxAttributes a;
    a.SetPositionChannels(3);
    a.SetNormalChannels(3);
    kxPointer<kxVertexBuffer> vertices(new kxVertexBuffer(a, n * n));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const float x = float(i) * 0.1f, y = float(j) * 0.1f;
            // Varying heights and normals give the compressor data that does not collapse to
            // almost nothing, as a flat grid of equal values would.
            vertices->Position3(j * n + i) = Wm4::Vector3<float>(x, y, std::sin(x) * std::cos(y));
            vertices->Normal3(j * n + i) = Wm4::Vector3<float>(-std::cos(x), std::sin(y), 1.0f);
        }
    }
    // Two triangles for each of the (n - 1) x (n - 1) cells. For n = 20 that is 6 * 19 * 19 = 2166
    // indices, exactly as many as the loop below writes.
    kxPointer<kxIndexBuffer> triangles(new kxIndexBuffer(6 * (n - 1) * (n - 1), kxIndexBuffer::IBT_32BIT));
    uint32_t* index = triangles->GetData();
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            // Corners of one cell: a0 and b on row j, c and d on the next. With n = 20 the first
            // cell has 0, 1, 20 and 21 and gives triangles 0, 1, 21 and 0, 21, 20, which share the
            // diagonal and wind the same way.
            const uint32_t a0 = uint32_t(j * n + i), b = a0 + 1, c = a0 + uint32_t(n), d = c + 1;
            for (uint32_t v : {a0, b, d, a0, d, c}) *index++ = v;
        }
    }
    kxNode* root = new kxNode();
    root->SetName("grid");
    root->AttachChild(new kxTriMesh(vertices.get(), triangles.get()));
    return root;
}

// "ZQSZ", version, size, then the plain file through one zlib call at level 1.
std::vector<char> compressedForm(const std::vector<char>& plain) {
    // compressBound is zlib's worst-case size, so the call cannot run out of room. compress2 then
    // lowers length to the bytes really produced, and only those are appended.
    std::vector<Bytef> packed(compressBound(uLong(plain.size())));
    uLongf length = uLongf(packed.size());
    EXPECT_EQ(compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(plain.data()),
                        uLong(plain.size()), 1),
              Z_OK);
    std::vector<char> bytes = {'Z', 'Q', 'S', 'Z', 1, 0, 0, 0};
    const uint32_t size = uint32_t(plain.size());
    bytes.insert(bytes.end(), reinterpret_cast<const char*>(&size), reinterpret_cast<const char*>(&size) + 4);
    bytes.insert(bytes.end(), packed.begin(), packed.begin() + long(length));
    return bytes;
}

// Without a call to setDeflateThreads, the output must equal a single compress2 call at each size,
// even if the helper feeds the data in blocks.
TEST(GeometryDriverHelper, CompressedFormIsTheHeaderAndOneZlibCall) {
    GeometryDriverHelper helper;
    // Within one input block, just beyond it, and many blocks.
    for (int n : {20, 240, 500}) {
        kxPointer<kxNode> source(gridNode(n));
        const std::vector<char> expected = compressedForm(save(*source));
        // The second round, and the next grid size, reuse the same helper, so state left over from
        // an earlier save would change the bytes.
        for (int round = 0; round < 2; ++round) {
            const std::vector<char> bytes = saveCompressed(helper, source.get());
            // EXPECT_TRUE on the comparison keeps gtest from printing whole files when they
            // differ.
            EXPECT_TRUE(bytes == expected) << n << " x " << n << ", round " << round;
            uint64_t written = 0, uncompressed = 0;
            helper.getLastSaveByteCount(written, uncompressed);
            EXPECT_EQ(written, expected.size()) << n;
            EXPECT_EQ(uncompressed, save(*source).size()) << n;
        }
    }
}

TEST(GeometryDriverHelper, CompressedSaveFailuresKeepTheirText) {
    GeometryDriverHelper helper;
    for (int n : {20, 500}) {
        kxPointer<kxObject> source(gridNode(n));
        // A read-only device takes no bytes, so the save already fails on its first write, the
        // 4-byte magic; that is where "4 bytes given, 0 written" comes from. The text must not
        // depend on the object's size.
        kxIoDeviceByteContainerReadOnly refusing(nullptr, 0);
        EXPECT_FALSE(helper.saveData(refusing, source, nullptr, true)) << n;
        EXPECT_EQ(helper.getLastError(),
                  "Fail to save data: Fail to write object stream: 4 bytes given, 0 written")
            << n;
        // Set to 1 beforehand so that a sum of zero proves both counts were reset by the failed
        // save, not merely left untouched.
        uint64_t written = 1, uncompressed = 1;
        helper.getLastSaveByteCount(written, uncompressed);
        EXPECT_EQ(written + uncompressed, 0u) << n;
    }
}

TEST(GeometryDriverHelper, CompressedFormFailuresLeaveTheOutput) {
    kxPointer<kxNode> source(sampleNode());
    GeometryDriverHelper helper;
    const std::vector<char> bytes = saveCompressed(helper, source.get());
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    std::vector<Case> cases;
    // Starts at 4 to keep the magic whole, so each cut file is still recognised as compressed and
    // fails in that path: first inside the header, later inside the zlib stream.
    for (size_t n = 4; n < bytes.size(); ++n) {
        cases.push_back({"truncated", std::vector<char>(bytes.begin(), bytes.begin() + long(n))});
    }
    std::vector<char> longer = bytes;
    longer.push_back(0);
    cases.push_back({"trailing byte", longer});
    std::vector<char> wrongSize = bytes;
    // Changes the low byte of the announced size by one while the stream stays intact, so only a
    // comparison of announced and inflated size can reject the file. The smaller variant below
    // tests the other direction.
    wrongSize[8] = char(wrongSize[8] + 1);
    cases.push_back({"announced size too large", wrongSize});
    std::vector<char> smaller = bytes;
    smaller[8] = char(smaller[8] - 1);
    cases.push_back({"announced size too small", smaller});
    std::vector<char> version = bytes;
    version[4] = 2;
    cases.push_back({"version", version});
    for (const Case& c : cases) {
        kxIoDeviceByteContainerReadOnly device(c.bytes.data(), c.bytes.size());
        kxPointer<kxNode> keep(new kxNode());
        std::string error;
        // Strict is needed for the trailing byte case; the output must stay non-null in all of
        // them.
        EXPECT_FALSE(GeometryDriverHelper::loadData(device, keep, nullptr, true, &error)) << c.name;
        EXPECT_TRUE(keep) << c.name;
        EXPECT_EQ(error.rfind("Fail to load data: ", 0), 0u) << c.name << ": " << error;
    }
}

// Compressed forms that would inflate far beyond their bytes, made with zlib itself: a declared size
// past the limit is refused before the stream is read, one that the stream's bytes cannot reach
// before it is inflated, and a stream that inflates past its declared size stops there. Each load
// runs in a child whose peak memory and time are checked.
TEST(GeometryDriverHelper, CompressedBombsAreBounded) {
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    const std::string gibOfZeros = kxtest::zlibZeros(kGiB, true);  // about 1 MiB
    const std::string mibOfZeros = kxtest::zlibZeros(16 * kMiB, true);
    const std::string kibOfZeros = kxtest::zlibZeros(1024, true);
    ASSERT_LT(gibOfZeros.size(), 2 * kMiB);
    const std::string packedKib = std::to_string(kibOfZeros.size());
    struct Case {
        const char* name;
        std::string file;
        uint64_t limit;
        std::string error;
        uint64_t maxGrowthKb;
    };
    // The cases follow the order of the loader's checks. A declared size is first held against the
    // limit, which is inclusive: 16777216 bytes fail with a limit of 16777215 but pass with
    // 16777216. The 200 MiB case is under the 256 MiB default, so it needs the second check:
    // deflate expands at most about 1032 to 1, and the packed KiB is far too short for that. The
    // last case really inflates its 16 MiB and fails only when parsed, hence its larger memory
    // allowance.
    const Case cases[] = {
        {"1 GiB declared", kxtest::zqszFile(uint32_t(kGiB), gibOfZeros), GeometryDriverHelper::kMaxPlainBytes,
         "Fail to load data: compressed object of 1073741824 bytes, more than the limit of 268435456",
         32 * 1024},
        {"4 GiB declared", kxtest::zqszFile(UINT32_MAX, gibOfZeros), GeometryDriverHelper::kMaxPlainBytes,
         "Fail to load data: compressed object of 4294967295 bytes, more than the limit of 268435456",
         32 * 1024},
        {"past a caller's limit", kxtest::zqszFile(uint32_t(16 * kMiB), mibOfZeros), 16 * kMiB - 1,
         "Fail to load data: compressed object of 16777216 bytes, more than the limit of 16777215",
         16 * 1024},
        {"past what the stream can hold", kxtest::zqszFile(uint32_t(200 * kMiB), kibOfZeros),
         GeometryDriverHelper::kMaxPlainBytes,
         "Fail to load data: Fail to decompress: " + packedKib +
             " bytes of stream cannot hold the 209715200 bytes they declare",
         16 * 1024},
        {"stream longer than its declared size", kxtest::zqszFile(uint32_t(kMiB / 2), gibOfZeros),
         GeometryDriverHelper::kMaxPlainBytes, "Fail to load data: compressed stream longer than its data",
         16 * 1024},
        {"within the limit, then no object", kxtest::zqszFile(uint32_t(16 * kMiB), mibOfZeros), 16 * kMiB,
         "Fail to load data: unsupported format version 0", 64 * 1024},
    };
    for (const Case& c : cases) {
        // Peak memory belongs to a process, so each case gets its own child; otherwise an earlier
        // case's peak would hide a later one's growth. The child reports through its exit code: 0
        // for the expected error, 1 for a load that succeeded, 2 for another error, which it
        // prints.
        const kxtest::ChildRun run = kxtest::runInChild(
            [&] {
                kxIoDeviceByteContainerReadOnly device(c.file.data(), c.file.size());
                kxPointer<kxObject> object;
                std::string error;
                if (GeometryDriverHelper::loadData(device, object, nullptr, true, &error, c.limit)) return 1;
                if (error == c.error) return 0;
                std::fprintf(stderr, "%s: %s\n", c.name, error.c_str());
                return 2;
            },
            60);
        ASSERT_TRUE(run.ran) << c.name;
        EXPECT_EQ(run.exitCode, 0) << c.name;
        EXPECT_LT(run.growthKb(), c.maxGrowthKb) << c.name << ": peak " << run.peakKb << " KiB";
        EXPECT_LT(run.seconds, 10.0) << c.name;
    }
    // A stream that inflates past its declared size within the packed bytes' allowance stops at it.
    const std::string small = kxtest::zlibZeros(64 * 1024, true);
    // Declares twice the packed length. The stream is then shorter than its declared size and
    // could plausibly reach it, so the earlier checks let it through and only the inflating step
    // can notice that 64 KiB come out.
    const std::string lying = kxtest::zqszFile(uint32_t(small.size() * 2), small);
    kxIoDeviceByteContainerReadOnly device(lying.data(), lying.size());
    kxPointer<kxObject> object;
    std::string error;
    EXPECT_FALSE(GeometryDriverHelper::loadData(device, object, nullptr, true, &error));
    EXPECT_EQ(error, "Fail to load data: Fail to decompress: more than " + std::to_string(small.size() * 2) +
                         " bytes");
}

// Both refusals happen before anything is written, which the empty byte vector at the end confirms
// for the two saves together.
TEST(GeometryDriverHelper, InstanceSaveRefusesNullAndCancelled) {
    GeometryDriverHelper helper;
    std::vector<char> bytes;
    kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    EXPECT_FALSE(helper.saveData(device, kxPointer<kxObject>(), nullptr, true));
    EXPECT_EQ(helper.getLastError(), "Fail to save data: no object");
    Cancelled cancelled;
    kxPointer<kxObject> node(new kxNode());
    EXPECT_FALSE(helper.saveData(device, node, &cancelled, true));
    EXPECT_EQ(helper.getLastError(), "Fail to save data: cancelled");
    uint64_t written = 1, uncompressed = 1;
    helper.getLastSaveByteCount(written, uncompressed);
    EXPECT_EQ(written + uncompressed, 0u);
    EXPECT_TRUE(bytes.empty());
}

// With deflate threads, an object beyond one block is stored blocked: zlib's inflate gives its plain
// file back, its bytes are the same for every thread count, and it loads; a small object keeps one
// zlib call's bytes. A failing device fails the save with the same text as without threads.
TEST(GeometryDriverHelper, BlockedSavesInflateToThePlainFile) {
    for (int n : {20, 500}) {
        kxPointer<kxNode> source(gridNode(n));
        const std::vector<char> plain = save(*source);
        const std::vector<char> oneCall = compressedForm(plain);
        std::vector<char> first;
        // One thread is a setting of its own here, not the same as leaving the count unset: for
        // the large grid it already gives the blocked stream.
        for (int threads : {1, 3, 8}) {
            GeometryDriverHelper helper;
            helper.setDeflateThreads(threads);
            const std::vector<char> bytes = saveCompressed(helper, source.get());
            ASSERT_GT(bytes.size(), 12u);
            // The header is the same in both forms, so a reader cannot tell from it how the stream
            // was made.
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 12, oneCall.begin())) << n;
            // One spare byte lets a stream that yields too much show up as a wrong length, which
            // the comparison after the resize catches.
            std::vector<char> inflated(plain.size() + 1);
            uLongf length = uLongf(inflated.size());
            EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                                 reinterpret_cast<const Bytef*>(bytes.data() + 12), uLong(bytes.size() - 12)),
                      Z_OK)
                << n;
            inflated.resize(length);
            EXPECT_TRUE(inflated == plain) << n << ", " << threads << " threads";
            // The first thread count sets the reference, and the later ones must reproduce it
            // exactly.
            if (first.empty()) first = bytes;
            EXPECT_TRUE(bytes == first) << n << ", " << threads << " threads";
            uint64_t written = 0, uncompressed = 0;
            helper.getLastSaveByteCount(written, uncompressed);
            EXPECT_EQ(written, bytes.size());
            EXPECT_EQ(uncompressed, plain.size());

            // Loaded, the mesh holds the grid's vertices and triangles.
            kxPointer<kxNode> node;
            std::string error;
            kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
            ASSERT_TRUE(GeometryDriverHelper::loadData(device, node, nullptr, true, &error)) << error;
            EXPECT_EQ(node->GetName(), "grid");
            ASSERT_EQ(node->GetQuantity(), 1);
            const kxTriMesh* mesh = DynamicCast<kxTriMesh>(node->GetChild(0));
            const kxTriMesh* original = DynamicCast<kxTriMesh>(source->GetChild(0));
            ASSERT_TRUE(mesh != nullptr && original != nullptr);
            const kxVertexBuffer& vertices = *mesh->getVBuffer();
            const kxIndexBuffer& indices = *mesh->getIBuffer();
            ASSERT_EQ(vertices.GetVertexQuantity(), n * n);
            // The counts must agree before std::equal runs below, since it reads as many indices
            // from the source mesh as the loaded one has.
            ASSERT_EQ(indices.GetIndexQuantity(), original->getIBuffer()->GetIndexQuantity());
            for (int v = 0; v < n * n; ++v) {
                ASSERT_TRUE(vertices.Position3(v) == original->getVBuffer()->Position3(v)) << v;
            }
            EXPECT_TRUE(std::equal(indices.GetData(), indices.GetData() + indices.GetIndexQuantity(),
                                   original->getIBuffer()->GetData()));

            kxIoDeviceByteContainerReadOnly refusing(nullptr, 0);
            // Reuses the helper that has just saved successfully, so the zero counts afterwards
            // show that a failure clears the earlier figures.
            EXPECT_FALSE(helper.saveData(refusing, kxPointer<kxObject>(source.get()), nullptr, true));
            EXPECT_EQ(helper.getLastError(),
                      "Fail to save data: Fail to write object stream: 4 bytes given, 0 written");
            helper.getLastSaveByteCount(written, uncompressed);
            EXPECT_EQ(written + uncompressed, 0u);
        }
        // Both directions matter: the 20 x 20 grid must match the single zlib call, and the 500 x
        // 500 grid must differ from it, which proves that the blocked path was really taken.
        EXPECT_EQ(first == oneCall, n == 20) << n;
    }
}

}  // namespace
