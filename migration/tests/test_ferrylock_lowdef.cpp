// The low-definition steps of the 3.3-to-4.0 plug-in: the old streaming-geometry reader against the
// golden file's own description (written by make_goldens.py), the static model read back through
// GeometryDriverHelper, the dynamic model through brotli and the streaming core's reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from33to40/LowDefMigration.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace {

using namespace tq::migration;
using namespace tq::migration::ferrylock;

// The value ends in a slash, so callers append a bare file name, as in kGolden + "ld.zqgeom". The
// directory is a compile definition and has to exist on the machine that runs the test.
const std::string kGolden = std::string(KX_MIGRATION_TEST_DIR) + "/golden/v33/";

// A file that cannot be opened comes back as an empty string, the same as an empty file. No error
// is raised here, so a missing golden file shows itself only in what the caller then does with the
// text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Earlier content is replaced because of trunc. The stream closes when the function returns, so
// the bytes have left its buffer before a later shell command or reader opens the path.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string freshFolder(const std::string& name) { return kxtest::ProgramTempFolder("ferrylock_ld_" + name); }

// Gives the entries of the folder without their directory part, by cutting the folder's length
// plus one for the slash. With "/t/a" the path "/t/a/ld.zqgeom" is cut at 5 and gives "ld.zqgeom".
// The folder must therefore be passed without a trailing slash. Tests compare the result with
// whole lists, so a stray file left in the folder makes them fail.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> paths, out;
    kx::kxDirUtils::GlobFileAndFolderUtf8(folder, &paths, nullptr, {}, kx::kxDirUtils::GlobFolderOnly);
    for (const std::string& path : paths) out.push_back(path.substr(folder.size() + 1));
    return out;
}

// As a 3.3 build stores it: raw, zlib by Python, xz by the xz tool.
void writeCompressed(const std::string& path, const std::string& plain, const std::string& level) {
    // The plain bytes go through a helper file beside the target, because the tools below read
    // from a path.
    writeFile(path + ".plain", plain);
    // The copy covers "Raw" and also any level text that is neither "Zip" nor "Lzma".
    std::string command = "cp '" + path + ".plain' '" + path + "'";
    if (level == "Zip") {
        // The script is in double quotes for the shell and the path in single quotes, so a folder
        // name must not contain a single quote.
        command =
            "python3 -c \"import sys,zlib; "
            "sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb').read()))\" '" +
            path + ".plain' > '" + path + "'";
    } else if (level == "Lzma") {
        command = "xz -c '" + path + ".plain' > '" + path + "'";
    }
    // ASSERT in a void helper leaves this helper but not the calling test, which runs on and fails
    // at its next check.
    ASSERT_EQ(0, std::system(command.c_str()));
    // Without the removal, names() would list the ".plain" file and the exact folder comparisons
    // of the tests would fail.
    std::remove((path + ".plain").c_str());
}

// Holds the inputs of one migration step. The context points at the parameters and the parameters
// at the properties, all inside the same object. A copied or moved Build would still point into
// the old one, so the tests construct it in place and keep it alive for the whole step.
struct Build {
    kx::kxVariant::kxVariantMapImpl properties;
    MigrationParameters parameters;
    MigrationContext context;
    Build(const std::string& folder, const std::string& level, const char* normalFormat = nullptr) {
        properties["compressionlevel"] = kx::kxVariant(level);
        // A null format leaves the property out altogether, which is a different case from an
        // unknown value: the step then writes float normals, while "xyz64" makes it fail.
        if (normalFormat != nullptr) properties["normalformat"] = kx::kxVariant(normalFormat);
        parameters.buildProperties = &properties;
        parameters.buildFolder = folder;
        context.parameters = &parameters;
    }
};

// The four bytes of v in the machine's own order. On a little-endian machine u32(3) is 03 00 00
// 00, the order the hand-made files in these tests rely on.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The golden description: per line "node <name> cull <m> meshes <n>", "mesh <name> indices ...",
// "vertex x y z nx ny nz".
struct ExpectedMesh {
    // Each entry of vertices holds six floats, the position first and the normal after it.
    std::string name;
    std::vector<uint32_t> indices;
    std::vector<std::vector<float>> vertices;
};
struct ExpectedNode {
    std::string name;
    int cull = 0;
    std::vector<ExpectedMesh> meshes;
};

// Builds the tree line by line: a "mesh" line belongs to the latest "node" line and a "vertex"
// line to the latest "mesh" line. The description must keep that order, since back() on an empty
// vector is undefined. Lines of another kind are skipped, and an unreadable description gives no
// nodes.
std::vector<ExpectedNode> expectedTree() {
    std::vector<ExpectedNode> nodes;
    std::istringstream in(readFile(kGolden + "ld_tree.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, word;
        words >> kind;
        if (kind == "node") {
            nodes.emplace_back();
            // The variable word swallows the literal "cull". The rest of the line, "meshes" and
            // its count, is not read; the number of meshes follows from the mesh lines.
            words >> nodes.back().name >> word >> nodes.back().cull;
        } else if (kind == "mesh") {
            nodes.back().meshes.emplace_back();
            words >> nodes.back().meshes.back().name >> word;
            // The loop below reads until the extraction fails at the end of the line, so the index
            // count needs no field of its own.
            uint32_t index = 0;
            while (words >> index) nodes.back().meshes.back().indices.push_back(index);
        } else if (kind == "vertex") {
            std::vector<float> values(6);
            for (float& v : values) words >> v;
            nodes.back().meshes.back().vertices.push_back(values);
        }
    }
    return nodes;
}

// root against the golden description; normals of format, compared within its quantisation.
void expectTree(const kx::kxNode* root, zq::NormalFormat format) {
    const std::vector<ExpectedNode> expected = expectedTree();
    ASSERT_NE(nullptr, root);
    // The loops below fetch children by the expected index, so the quantities are asserted first.
    // A failed ASSERT ends this function only; the calling test continues.
    ASSERT_EQ(int(expected.size()), root->GetQuantity());
    // The bounds lie a little above one quantisation step. A byte spread evenly over -1 to 1 has
    // steps of about 2/255 = 0.0078, below 0.01; a short has about 2/65535 = 0.00003, below
    // 1/16000 = 0.0000625.
    const float tolerance = format == zq::NormalFloat  ? 1e-6f
                            : format == zq::NormalByte ? 1.0f / 100
                                                       : 1.0f / 16000;
    for (size_t n = 0; n < expected.size(); ++n) {
        const kx::kxNode* node = kx::DynamicCast<kx::kxNode>(root->GetChild(int(n)));
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(expected[n].name, node->GetName());
        // The cull mode is not a member of the node itself but of the metadata attached to it, so
        // a node without metadata fails before the mode is compared.
        const zq::SourceModelPsMetadata* ps = node->getMetadata<zq::SourceModelPsMetadata>();
        ASSERT_NE(nullptr, ps) << expected[n].name;
        EXPECT_EQ(expected[n].cull, ps->getGeometryCullMode()) << expected[n].name;
        ASSERT_EQ(int(expected[n].meshes.size()), node->GetQuantity());
        for (size_t m = 0; m < expected[n].meshes.size(); ++m) {
            const ExpectedMesh& want = expected[n].meshes[m];
            const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node->GetChild(int(m)));
            ASSERT_NE(nullptr, mesh);
            EXPECT_EQ(want.name, mesh->GetName());
            const kx::kxIndexBuffer* ib = mesh->getIBuffer();
            ASSERT_EQ(want.indices.size(), size_t(ib->GetIndexQuantity()));
            EXPECT_EQ(want.indices,
                      std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity()));
            // Back to floats through the streaming core's own conversion.
            kx::kxPointer<kx::kxVertexBuffer> floats;
            // The format named by the test case is passed as the source format, and the result is
            // a separate buffer in floats; the comparison below can then use one layout for the
            // three normal formats.
            ASSERT_TRUE(zq::normalformat::ConvertPositionAndNormal(mesh->getVBuffer(), format,
                                                                   zq::NormalFloat, floats));
            ASSERT_EQ(int(want.vertices.size()), floats->GetVertexQuantity());
            if (format != zq::NormalFloat) {
                // Six floats take 24 bytes. A different vertex size shows that the normals were
                // really packed; without this check a step that ignored the property and kept
                // floats would pass the looser tolerance.
                EXPECT_NE(24, mesh->getVBuffer()->GetAttributes().GetVertexSize());
            }
            for (size_t v = 0; v < want.vertices.size(); ++v) {
                // After the conversion one vertex is six floats, so vertex v starts at float 6 *
                // v: vertex 2 starts at float 12, which is byte 48.
                const float* got = reinterpret_cast<const float*>(floats->GetData()) + 6 * v;
                for (int c = 0; c < 6; ++c) {
                    // Channels 0 to 2 are the position and must hold to 1e-6 in every format; only
                    // channels 3 to 5, the normal, get the tolerance of the format.
                    EXPECT_NEAR(want.vertices[v][c], got[c], c < 3 ? 1e-6f : tolerance)
                        << want.name << " vertex " << v << " channel " << c;
                }
            }
        }
    }
}

// Already cancelled when it is handed over, so the tests of cancellation do not depend on timing
// or on how often the callee reports progress.
class CancelAtOnce : public kx::kxProgressNotifierBase {
public:
    CancelAtOnce() { cancel(); }
};

TEST(FerrylockLowDef, ReaderAgainstTheGoldenFile) {
    const std::string golden = readFile(kGolden + "ld.zqgeom");
    kx::kxIoDeviceByteContainerReadOnly device(golden.data(), golden.size());
    kx::kxPointer<kx::kxNode> root;
    std::string error;
    ASSERT_TRUE(GeometryFormatDriver().readGeometryStream(device, nullptr, root, &error)) << error;
    expectTree(root.get(), zq::NormalFloat);
    // The root is the reader's own node around the described ones and carries no name.
    EXPECT_TRUE(root->GetName().empty());
}

TEST(FerrylockLowDef, ReaderCases) {
    const std::string golden = readFile(kGolden + "ld.zqgeom");
    // One mesh whose vertex data ends the file: the index count is missing.
    const std::string oneMesh =
        u32(3) + u32(1) + std::string(1, '\0') + u32(9) + u32(1) + u32(4) + u32(1) + std::string(24, '\0');
    // The header of oneMesh announces a single vertex, whose six floats are the 24 zero bytes, so
    // 0 is the only valid index. Three indices 0, 0, 1 follow here and the last one points one
    // past the end. The accepted row of the table differs only in that last index, 0 in place of
    // 1, which pins the limit from both sides.
    std::string outOfRange = oneMesh + u32(3) + u32(0) + u32(0) + u32(1);
    // 0x7FFFFFFF / 24 is 89478485, and that many vertices of 24 bytes make 2147483640 bytes, which
    // still fits a signed 32-bit size. The product does not overflow, so the reader has to notice
    // that only 100 bytes follow.
    std::string huge = u32(3) + u32(1) + std::string(1, '\0') + u32(9) + u32(1) + u32(4) +
                       u32(0x7FFFFFFF / 24) + std::string(100, '\0');
    // The field result is the return value, and root tells whether the pointer is set afterwards.
    // They differ for the empty model, which is read successfully and yet gives no root node.
    struct Case {
        const char* name;
        std::string bytes;
        bool result;
        bool root;
    } cases[] = {
        {"empty model", u32(3) + u32(0), true, false},
        {"version 2", u32(2) + u32(0), false, false},
        {"version 4", u32(4) + u32(0), false, false},
        {"no count", u32(3), false, false},
        {"no cull modes", u32(3) + u32(1), false, false},
        {"ends after vertex data", oneMesh, false, false},
        {"index past the vertices", outOfRange, false, false},
        {"index at the last vertex", oneMesh + u32(3) + u32(0) + u32(0) + u32(0), true, true},
        {"huge vertex count", huge, false, false},
        {"trailing bytes", golden + "tail", true, true},
        {"nothing", "", false, false},
    };
    for (const Case& c : cases) {
        kx::kxIoDeviceByteContainerReadOnly device(c.bytes.data(), c.bytes.size());
        // The pointer starts null in each round, so a set pointer afterwards can only come from
        // this call.
        kx::kxPointer<kx::kxNode> root;
        EXPECT_EQ(c.result, GeometryFormatDriver().readGeometryStream(device, nullptr, root)) << c.name;
        EXPECT_EQ(c.root, bool(root)) << c.name;
    }
    // Every cut of the golden file fails and leaves the caller's root as it was.
    kx::kxPointer<kx::kxNode> previous = new kx::kxNode();
    // The loop stops one byte before the full size, because the complete file is valid. Together
    // with the "trailing bytes" row this fixes the rule that the file may be too long but never
    // too short.
    for (size_t length = 0; length < golden.size(); ++length) {
        kx::kxIoDeviceByteContainerReadOnly device(golden.data(), length);
        // Starting from a non-null node shows that the reader builds its tree aside and assigns
        // the caller's pointer on success only.
        kx::kxPointer<kx::kxNode> root = previous;
        EXPECT_FALSE(GeometryFormatDriver().readGeometryStream(device, nullptr, root)) << length;
        EXPECT_EQ(previous.get(), root.get());
    }
    // loadMeshes: a null object for an empty model; a cancellation before the first mesh.
    const std::string empty = u32(3) + u32(0);
    kx::kxIoDeviceByteContainerReadOnly emptyDevice(empty.data(), empty.size());
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    ASSERT_TRUE(GeometryFormatDriver().loadMeshes(objects, emptyDevice, nullptr));
    // The list gets one entry that is null. Callers must check the entry and not just the size of
    // the list.
    ASSERT_EQ(1u, objects.size());
    EXPECT_FALSE(objects[0]);
    CancelAtOnce cancel;
    kx::kxIoDeviceByteContainerReadOnly goldenDevice(golden.data(), golden.size());
    // The null entry of the previous call has to go, or the check for an empty list after the
    // cancelled load would fail for the wrong reason.
    objects.clear();
    EXPECT_FALSE(GeometryFormatDriver().loadMeshes(objects, goldenDevice, &cancel));
    EXPECT_TRUE(objects.empty());
    // As a mesh driver: the extension, and the device the manager's form needs.
    GeometryFormatDriver driver;
    EXPECT_EQ(2, driver.canLoad({nullptr, "zqgeom"}, kx::LoadMeshOptions()));
    EXPECT_EQ(0, driver.canLoad({nullptr, "bin"}, kx::LoadMeshOptions()));
    // A path without a device is refused even with the right extension. The later size check of 1
    // also shows that this call added nothing to the list.
    EXPECT_FALSE(driver.loadMeshes(objects, "ld.zqgeom", nullptr, kx::LoadMeshOptions()));
    kx::kxIoDeviceByteContainerReadOnly again(golden.data(), golden.size());
    ASSERT_TRUE(driver.loadMeshes(objects, "", &again, kx::LoadMeshOptions()));
    ASSERT_EQ(1u, objects.size());
    expectTree(kx::DynamicCast<kx::kxNode>(objects[0].get()), zq::NormalFloat);
    // The cut lies inside the file, so the load has to end with the "truncated" message.
    const std::string cut = golden.substr(0, 40);
    kx::kxIoDeviceByteContainerReadOnly cutDevice(cut.data(), cut.size());
    EXPECT_FALSE(driver.loadMeshes(objects, "", &cutDevice, kx::LoadMeshOptions()));
    // The same driver has by now refused a call without a device and completed a load; its message
    // list still holds just the one entry of the cut stream.
    ASSERT_EQ(1u, driver.getMessages().size());
    // find() returning 0 means that the message starts with this text; whatever follows it is left
    // open.
    EXPECT_EQ(0u, driver.getMessages().back().find("Fail to load zqgeom stream: truncated"));
}

TEST(FerrylockLowDef, StaticModelAtEveryLevelAndNormalFormat) {
    // Pairs the two build properties with the normal format expected in the new file. A missing
    // property and "xyz32" both stand for floats.
    struct Case {
        const char* level;
        const char* normalFormat;
        zq::NormalFormat format;
    } cases[] = {{"Raw", nullptr, zq::NormalFloat},
                 {"Zip", "short", zq::NormalShort},
                 {"Lzma", "byte", zq::NormalByte},
                 {"Zip", "xyz32", zq::NormalFloat}};
    for (const Case& c : cases) {
        // Both level and format go into the folder name, since "Zip" occurs twice: the folders
        // become static_Zipshort and static_Zipxyz32.
        const std::string folder =
            freshFolder(std::string("static_") + c.level + (c.normalFormat ? c.normalFormat : ""));
        writeCompressed(folder + "/ld.zqgeom", readFile(kGolden + "ld.zqgeom"), c.level);
        writeFile(folder + "/ld_static.bin.br", "an older file, overwritten");
        Build build(folder, c.level, c.normalFormat);
        kxtest::LogCapture log;
        ASSERT_TRUE(migrateStaticLowDef(names(folder), build.context)) << c.level;
        EXPECT_TRUE(log.lines().empty());
        // The old file is gone and the new one is the only entry, so a successful step also
        // removes its source.
        EXPECT_EQ(std::vector<std::string>{"ld_static.bin.br"}, names(folder));
        kx::kxPointer<kx::kxObject> object;
        std::string error;
        ASSERT_TRUE(
            zq::GeometryDriverHelper::loadData(folder + "/ld_static.bin.br", object, nullptr, true, &error))
            << error;
        // If the loaded object were no kxNode, the cast would give null and expectTree would stop
        // at its first assertion.
        expectTree(kx::DynamicCast<kx::kxNode>(object.get()), c.format);
    }
}

TEST(FerrylockLowDef, StaticModelFailuresKeepTheOldFile) {
    struct Case {
        const char* name;
        std::string plain;
        const char* normalFormat;
        std::string message;  // start of the one CRITICAL line
    } cases[] = {
        {"unknown normal format", readFile(kGolden + "ld.zqgeom"), "xyz64",
         "Fail to retrieve normal format from build properties"},
        {"truncated", readFile(kGolden + "ld.zqgeom").substr(0, 100), nullptr, "Fail to load ld.zqgeom"},
        {"version", u32(2) + u32(0), nullptr, "Fail to load ld.zqgeom"},
    };
    for (const Case& c : cases) {
        // The size of the plain bytes keeps the folders apart: the truncated case has 100 bytes,
        // the version case 8.
        const std::string folder = freshFolder(std::string("static_fail_") + std::to_string(c.plain.size()));
        // The content is damaged before it is compressed. The decompressor therefore succeeds and
        // the failure comes from the property or the geometry reader, which is what the messages
        // name.
        writeCompressed(folder + "/ld.zqgeom", c.plain, "Zip");
        const std::string before = readFile(folder + "/ld.zqgeom");
        Build build(folder, "Zip", c.normalFormat);
        kxtest::LogCapture log;
        EXPECT_FALSE(migrateStaticLowDef(names(folder), build.context)) << c.name;
        // One line for one failure: the step must not add a second message on top of the first.
        ASSERT_EQ(1u, log.lines().size()) << c.name;
        EXPECT_EQ(0u, log.lines()[0].find("CRITICAL:" + c.message)) << log.lines()[0];
        // The old file stays as it was; the new one, opened before the old is read, may stay beside it
        // (the next run replaces it).
        EXPECT_EQ(before, readFile(folder + "/ld.zqgeom")) << c.name;
    }
    {
        // Cancelled: the save stops, the old file stays, and the step logs nothing (the run says it
        // was cancelled).
        const std::string folder = freshFolder("static_cancelled");
        writeCompressed(folder + "/ld.zqgeom", readFile(kGolden + "ld.zqgeom"), "Zip");
        const std::string before = readFile(folder + "/ld.zqgeom");
        Build build(folder, "Zip");
        CancelAtOnce cancel;
        // Set after the constructor, which leaves the cancel pointer as it is by default. The
        // notifier is a local of this block and outlives the call.
        build.context.cancel = &cancel;
        kxtest::LogCapture log;
        EXPECT_FALSE(migrateStaticLowDef(names(folder), build.context));
        EXPECT_EQ(std::vector<std::string>{}, log.lines());
        EXPECT_EQ(before, readFile(folder + "/ld.zqgeom"));
    }
    // Listed but gone: the path is named.
    const std::string folder = freshFolder("static_gone");
    Build build(folder, "Zip");
    kxtest::LogCapture log;
    // The name list is written by hand. The step takes it as the listing of the folder, so a name
    // with no file behind it gets as far as the open, which fails.
    EXPECT_FALSE(migrateStaticLowDef({"ld.zqgeom"}, build.context));
    EXPECT_EQ(std::vector<std::string>{"CRITICAL:Fail to open " + folder + "/ld.zqgeom"}, log.lines());
}

// Zero source models give one empty root node, not an empty object list: a scene object file of no
// object (its header alone) is refused by the file's reader.
TEST(FerrylockLowDef, EmptyStaticModelIsOneEmptyRoot) {
    const std::string folder = freshFolder("static_empty");
    writeCompressed(folder + "/ld.zqgeom", u32(3) + u32(0), "Raw");
    Build empty(folder, "Raw");
    kxtest::LogCapture log;
    ASSERT_TRUE(migrateStaticLowDef(names(folder), empty.context));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(std::vector<std::string>{"ld_static.bin.br"}, names(folder));
    // The bytes by the brotli tool: magic, version 1, one object of type kx.kxNode.
    const std::string decoded = folder + "/decoded";
    ASSERT_EQ(0, std::system(("brotli -d -o '" + decoded + "' '" + folder + "/ld_static.bin.br'").c_str()));
    const std::string plain = readFile(decoded);
    // The compared prefix is 4 bytes of magic, 4 of version, 4 for the length 9 and the 9
    // characters of the type name, 21 in all.
    EXPECT_EQ(std::string("ZQSO") + u32(1) + u32(9) + "kx.kxNode", plain.substr(0, 21));
    kx::kxPointer<kx::kxObject> object;
    std::string error;
    ASSERT_TRUE(
        zq::GeometryDriverHelper::loadData(folder + "/ld_static.bin.br", object, nullptr, true, &error))
        << error;
    const kx::kxNode* root = kx::DynamicCast<kx::kxNode>(object.get());
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(0, root->GetQuantity());

    // What an empty object list would be.
    writeFile(decoded, std::string("ZQSO") + u32(1));
    ASSERT_EQ(0, std::system(("brotli -f -o '" + folder + "/header_only.br' '" + decoded + "'").c_str()));
    kx::kxPointer<kx::kxObject> none;
    // The file is valid brotli of 8 bytes, so the refusal comes from the missing object and not
    // from the decompression.
    EXPECT_FALSE(zq::GeometryDriverHelper::loadData(folder + "/header_only.br", none, nullptr, true, &error));
    EXPECT_EQ(0u, error.find("Fail to load data")) << error;
}

// A new file that cannot be opened for writing (a read-only build folder, or a folder in its place,
// which stops root too): "Fail to open output file " and its path, the old file kept.
TEST(FerrylockLowDef, UnwritableNewFilesKeepTheOldOnes) {
    // Both steps have the same signature, so one loop can run them through a function pointer and
    // expect the same message and the same outcome.
    const struct {
        const char* oldName;
        const char* newName;
        std::string oldPlain;
        bool (*step)(const std::vector<std::string>&, const tq::migration::MigrationContext&);
    } steps[] = {
        {"ld.zqgeom", "ld_static.bin.br", readFile(kGolden + "ld.zqgeom"), &migrateStaticLowDef},
        {"DynamicLowDef.bin.compressed", "ld_dynamic.bin.br", readFile(kGolden + "DynamicLowDef.bin"),
         &migrateDynamicLowDef},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.oldName);
        for (const bool readOnly : {false, true}) {
            if (readOnly && ::geteuid() == 0) continue;  // root writes into read-only folders
            const std::string folder =
                freshFolder(std::string("unwritable_") + s.newName + (readOnly ? "_ro" : ""));
            // Has to come before the chmod, since it creates and deletes files in the folder.
            writeCompressed(folder + "/" + s.oldName, s.oldPlain, "Zip");
            if (readOnly) {
                ASSERT_EQ(0, std::system(("chmod a-w '" + folder + "'").c_str()));
            } else {
                // A directory that already has the new file's name makes the open fail for every
                // user, whatever the permissions.
                ASSERT_EQ(0, std::system(("mkdir '" + folder + "/" + s.newName + "'").c_str()));
            }
            Build build(folder, "Zip");
            kxtest::LogCapture log;
            EXPECT_FALSE(s.step(names(folder), build.context));
            EXPECT_EQ(
                std::vector<std::string>{"CRITICAL:Fail to open output file " + folder + "/" + s.newName},
                log.lines());
            EXPECT_NE(names(folder).end(), std::find(names(folder).begin(), names(folder).end(), s.oldName));
            if (readOnly) {
                // The write permission is given back so that the folder can be emptied later. The
                // checks before it are EXPECT and not ASSERT, so a failing one does not skip this
                // line.
                ASSERT_EQ(0, std::system(("chmod u+w '" + folder + "'").c_str()));
            }
        }
    }
}

TEST(FerrylockLowDef, DynamicModelKeepsItsBytes) {
    const std::string golden = readFile(kGolden + "DynamicLowDef.bin");
    for (const char* level : {"Raw", "Zip", "Lzma"}) {
        const std::string folder = freshFolder(std::string("dynamic_") + level);
        writeCompressed(folder + "/DynamicLowDef.bin.compressed", golden, level);
        Build build(folder, level);
        kxtest::LogCapture log;
        ASSERT_TRUE(migrateDynamicLowDef(names(folder), build.context)) << level;
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(std::vector<std::string>{"ld_dynamic.bin.br"}, names(folder));
        const std::string decoded = folder + "/decoded";
        ASSERT_EQ(0,
                  std::system(("brotli -d -o '" + decoded + "' '" + folder + "/ld_dynamic.bin.br'").c_str()));
        // The plain content must come out byte for byte the same; only the compression around it
        // changes.
        EXPECT_EQ(golden, readFile(decoded));
        std::vector<zq::DynamicLowDef::ClientConnexityData> records;
        std::string error;
        ASSERT_TRUE(zq::DynamicLowDef::FileStreaming::LoadDynamicLowDefUtf8(folder + "/ld_dynamic.bin.br",
                                                                            records, true, &error))
            << error;
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ(7, records[0].sourceModelId);
        EXPECT_EQ(3, records[0].materialId);
        EXPECT_TRUE(records[0].flag);
        // A negative id has to survive, so the field is read as a signed number.
        EXPECT_EQ(-1, records[1].sourceModelId);
        EXPECT_FALSE(records[1].flag);
    }
    // A damaged old stream keeps the old file.
    const std::string folder = freshFolder("dynamic_damaged");
    writeCompressed(folder + "/DynamicLowDef.bin.compressed", golden, "Zip");
    std::string bytes = readFile(folder + "/DynamicLowDef.bin.compressed");
    // Here the compressed bytes are halved, not the plain ones as in the static test, so the
    // decompressor itself fails, and does so when it is finished off.
    writeFile(folder + "/DynamicLowDef.bin.compressed", bytes.substr(0, bytes.size() / 2));
    Build build(folder, "Zip");
    kxtest::LogCapture log;
    EXPECT_FALSE(migrateDynamicLowDef(names(folder), build.context));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(0u, log.lines()[0].find("CRITICAL:Fail to finalize decompressor")) << log.lines()[0];
    EXPECT_NE(names(folder).end(),
              std::find(names(folder).begin(), names(folder).end(), "DynamicLowDef.bin.compressed"));
}

TEST(FerrylockLowDef, AbsentFilesPassUnchanged) {
    const std::string folder = freshFolder("absent");
    writeFile(folder + "/ld_static.bin.br", "new");
    Build build(folder, "Zip");
    const std::vector<std::string> files = names(folder);
    // A build without low-definition files is valid: both steps return true, unlike
    // migrateVisiblers, which fails when it finds no old file.
    EXPECT_TRUE(migrateStaticLowDef(files, build.context));
    EXPECT_TRUE(migrateDynamicLowDef(files, build.context));
    EXPECT_EQ(std::vector<std::string>{"ld_static.bin.br"}, names(folder));
    // The text "new" is no brotli stream, so the untouched content also shows that an existing new
    // file is not examined.
    EXPECT_EQ("new", readFile(folder + "/ld_static.bin.br"));
}

}  // namespace
