// Source models loaded from real files built into ".brreb" and ".zorvoblob" outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"
#include "generator/psconverter/sourcemodel/StructureFileLoading.h"
#include "kxCadFixtures.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqGeometryPoolManager.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqPsConverterBlob.h"
#include "skimwaveCore/zqUnit.h"

namespace {

using namespace tq::server::structure;

const std::string kModels = "/usr/share/assimp/models/";

// Reads in binary mode so that no byte is changed. A file that cannot be opened gives an empty
// string, which the size and digest comparisons then expose.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns what the command writes to standard output. The exit status is not looked at, so a
// failed command shows up as empty or short output. Blocks are appended by length, so zero bytes
// in binary output survive.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char block[4096];
        size_t got;
        while ((got = fread(block, 1, sizeof block, pipe)) > 0) out.append(block, got);
        pclose(pipe);
    }
    return out;
}

// The digest tool's hexadecimal answer for path, as Base64.
std::string digestBase64(const std::string& tool, const std::string& path) {
    // The tools print the digest first and the file name after it, so the text is cut to the
    // digest: 32 digits for the 16 bytes of MD5, 64 digits for the 32 bytes of SHA-256.
    const std::string hexText = shell(tool + " " + path).substr(0, tool == "md5sum" ? 32 : 64);
    std::string bytes;
    kx::hex::decode(hexText, bytes);
    return kx::base64Encode(bytes.data(), bytes.size());
}

// Holds everything a build needs between load() and the checks. Each entry of jobs points at
// settings and at one element of results, so these members must stay in place while the jobs are
// in use, and a new load() replaces the models, results and jobs together.
class SourceModelBuilder : public ::testing::Test {
protected:
    void SetUp() override {
        kx::initializeKxMeshDrivers();
        kx::initializeCoreTechno("", true, true);
        mTemp = mTmp.path();
        job.tempFolder = mTemp;
        job.outputUnit = ipc::UnitMm;
        job.fixInvalidXFormsMode = ipc::FixXFormsNever;
        job.geometryLevel = GeometryLevelGeometry;
        ipc::readGeometrySettingsDefault(job.geometrySettings);
        // Fills settings from the job's defaults, so the overrides that follow have to come after
        // it.
        ipc::readGeometrySettings(job.geometrySettings, &settings, ipc::UnitMm);
        settings.maxvoxelcount = 20000000;
        settings.maxobjsize = 1.0e7f;
        // A starting value only: load() replaces both steps with one that fits the size of the
        // loaded model.
        settings.visibilityvoxelizationstep = settings.dynamiclowdefvoxelizationstep = 50.0f;
    }
    void TearDown() override {
        kx::terminateCoreTechno();
        kx::terminateKxMeshDrivers();
    }

    // Loads file and makes one builder job per source model.
    void load(const std::string& file) {
        job.file = file;
        std::string rootId;
        PsPartMap parts;
        std::list<std::string> warnings, errors;
        Wm4::Box3<float> aabb;
        uint32_t inputUnit = 0;
        kx::kxVariant::kxVariantMapImpl timings;
        kx::kxCtMeshDriver::TesselationParameters loadTessellation;
        models.clear();
        // The voxel step further down is derived from the bounding box, so the loader has to
        // compute it.
        job.computeaabb = true;
        ASSERT_TRUE(loadStructureFile(job, "0123456789abcdef0123456789abcdef", rootId, parts, models,
                                      warnings, errors, aabb, inputUnit, timings, loadTessellation, nullptr,
                                      nullptr, nullptr))
            << (errors.empty() ? "" : errors.front());
        // About 20 voxels along the largest side (the box is in the file's unit, the steps in the output's).
        const float side = 2.0f * std::max(aabb.Extent[0], std::max(aabb.Extent[1], aabb.Extent[2])) *
                           float(zq::zqUnit::GetMulFactorToConvertUnit(inputUnit, job.outputUnit));
        // Extent is half a side, hence the factor 2 above. A largest extent of 0.5 in metres gives
        // a side of 1000 mm and a step of 50 mm. An empty or point-like box would give a step of
        // 0, so it gets 1 instead. The jobs see the new steps because they point at settings.
        settings.visibilityvoxelizationstep = settings.dynamiclowdefvoxelizationstep =
            side > 0.0f ? side / 20.0f : 1.0f;
        // All results are created before any iterator to them is taken. The list is left alone
        // until the next load(), so the iterators in the jobs stay valid.
        results.assign(models.size(), SourceModelResult());
        jobs.clear();
        auto result = results.begin();
        for (auto& entry : models) {
            zq::PsConverterOutsourcedBuilder::Job one;
            generateSourceModelId(one.id);
            kx::kxPointer<kx::kxNode> node(new kx::kxNode());
            // Objects that are not spatial cannot be attached to a node and are passed over.
            for (const kx::kxPointer<kx::kxObject>& object : entry.second.objects) {
                if (kx::kxSpatial* spatial = kx::DynamicCast<kx::kxSpatial>(object.get()))
                    node->AttachChild(spatial);
            }
            one.node = node.get();
            one.settings = &settings;
            // Takes the current element and then moves on, so the first job writes to the first
            // result, the second to the second, in the order of models.
            one.result = result++;
            jobs.push_back(one);
        }
    }

    // Loads file, which holds one source model, and builds it into the folder "out<run>" on pool.
    void buildLoneModel(const std::string& file, int run, kx::ConcurrentPool* pool) {
        // A fatal assertion in here or in load() leaves only that function, so callers wrap this
        // call in ASSERT_NO_FATAL_FAILURE. The pool may be null, which builds on the calling
        // thread.
        load(file);
        ASSERT_EQ(jobs.size(), 1u);
        // A budget of 0 lets no output stay in memory, so both are written to files that the
        // external tools can read.
        MutexCounter budget(0);
        const std::string folder = mTemp + "/out" + std::to_string(run);
        kx::kxDirUtils::MkpathUtf8(folder);
        zq::PsConverterOutsourcedBuilder builder(folder, false, zq::NormalShort, ipc::UnitMm, tessellation,
                                                 true, &budget, settings.maxobjsize);
        // True means that the jobs were run, not that the model succeeded: the test with the small
        // size limit passes here too and finds its failure in the result.
        ASSERT_TRUE(zq::buildSourceModels(jobs, builder, pool, nullptr));
    }

    // A binary STL of a wavy 363 x 363 grid: 263,538 triangles, enough for its stages to spread over a
    // pool.
    static bool writeLargeGrid(const std::string& stl) {
        const int n = 363;
        std::ofstream out(stl, std::ios::binary);
        const char header[80] = "grid";
        out.write(header, 80);
        // Two triangles per cell: 2 * 363 * 363 = 263,538. The count follows the 80-byte header,
        // and with 50 bytes per triangle the file comes to 84 + 13,176,900 bytes.
        const uint32_t count = uint32_t(2 * n * n);
        out.write(reinterpret_cast<const char*>(&count), 4);
        // The height stays within 3 of zero. Neighbouring cells compute a shared corner from the
        // same i and j, so its coordinates agree to the bit and the corners can be recognised as
        // one vertex.
        const auto at = [](int i, int j, float* p) {
            p[0] = float(i);
            p[1] = float(j);
            p[2] = 3.0f * std::sin(float(i) * 0.07f) * std::cos(float(j) * 0.05f);
        };
        // One STL triangle: a 12-byte normal, three 12-byte corners and a 2-byte attribute. The
        // normal and the attribute stay zero; only the corners are overwritten.
        char record[50] = {};
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                float a[3], b[3], c[3], d[3];
                at(i, j, a), at(i + 1, j, b), at(i, j + 1, c), at(i + 1, j + 1, d);
                // The cell is split along the diagonal from a to d. Both triangles run
                // counter-clockwise seen from above, so the whole surface faces one way.
                const float* triangles[2][3] = {{a, b, d}, {a, d, c}};
                for (const auto& t : triangles) {
                    // The corners land at offsets 12, 24 and 36, which leaves bytes 48 and 49 for
                    // the attribute.
                    for (int v = 0; v < 3; ++v) std::memcpy(record + 12 + 12 * v, t[v], 12);
                    out.write(record, 50);
                }
            }
        }
        return out.good();
    }

    kxtest::TempFolder mTmp{"kxbuild"};
    std::string mTemp;
    ipc::Job job;
    zq::GeometrySettings settings;
    SourceModelMap models;
    // A list, because the jobs keep iterators to its elements.
    std::list<SourceModelResult> results;
    std::vector<zq::PsConverterOutsourcedBuilder::Job> jobs;
    // The second value is the sag: the test of the real models reads 0.5 back from the metadata of
    // the high-definition file.
    double tessellation[4] = {0.0, 0.5, 0.0, 15.0};
};

// Builds an STL, a Collada and a STEP model into files, then checks these with outside tools
// (sha256sum, md5sum, brotli) and with the project's own readers, so writer and reader cannot
// agree on a wrong digest unnoticed.
TEST_F(SourceModelBuilder, RealModelsGiveOutputsThatReadBack) {
    std::string stepError;
    const std::string step = mTemp + "/engine.step";
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(step, kx::testsupport::CadFormat::Step, 1, 2, stepError))
        << stepError;
    const std::string files[] = {kModels + "STL/Spider_binary.stl", kModels + "Collada/duck.dae", step};
    for (const std::string& file : files) {
        load(file);
        ASSERT_FALSE(jobs.empty()) << file;
        MutexCounter budget(0);
        // The folder is passed with a trailing backslash on purpose; the next check expects the
        // builder to have removed it.
        zq::PsConverterOutsourcedBuilder builder(mTemp + "/out\\", false, zq::NormalShort, ipc::UnitMm,
                                                 tessellation, true, &budget, settings.maxobjsize);
        EXPECT_EQ(builder.getFolder(), mTemp + "/out");
        // The folder is deleted at the end of each round, so it has to be made again before the
        // build.
        kx::kxDirUtils::MkpathUtf8(mTemp + "/out");
        kx::ConcurrentPool pool(3);
        ASSERT_TRUE(zq::buildSourceModels(jobs, builder, &pool, nullptr));
        size_t built = 0;
        for (const zq::PsConverterOutsourcedBuilder::Job& one : jobs) {
            const SourceModelResult& result = *one.result;
            ASSERT_TRUE(result.succeeded()) << file << ": " << result.error;
            EXPECT_TRUE(one.done);
            // A model without geometry succeeds but has no files to check. The count after the
            // loop makes sure that not every model was skipped this way.
            if (result.empty) continue;
            ++built;
            ASSERT_FALSE(result.hdPath.empty());
            std::vector<unsigned char> key;
            kx::base64Decode(one.id, key, kx::Base64CharSet::UrlSafeUnpadded);
            // The file is named after the bytes of the id, not its text. An id "AQI" decodes to
            // the bytes 1 and 2, which gives "0102.brreb".
            EXPECT_EQ(result.hdPath, mTemp + "/out/" + kx::hex::encode(key.data(), key.size()) + ".brreb");

            // The high-definition file: digests, metadata, normals.
            EXPECT_EQ(digestBase64("sha256sum", result.hdPath), result.blobInfo.hdSha256);
            EXPECT_EQ(digestBase64("md5sum", result.hdPath), result.blobInfo.hdMd5);
            const std::string hd = readFile(result.hdPath);
            EXPECT_EQ(hd.size(), result.blobInfo.hdWrittenBytes);
            kx::kxIoDeviceByteContainerReadOnly hdDevice(hd.data(), hd.size());
            kx::kxPointer<kx::kxNode> loaded;
            std::string error;
            ASSERT_TRUE(zq::GeometryDriverHelper::loadData(hdDevice, loaded, nullptr, true, &error)) << error;
            const zq::SourceModelPsMetadata* metadata = loaded->getMetadata<zq::SourceModelPsMetadata>();
            ASSERT_NE(metadata, nullptr);
            EXPECT_FALSE(metadata->getEntries().empty());
            EXPECT_FLOAT_EQ(metadata->getTesselationSag(), 0.5f);
            ASSERT_GT(loaded->GetQuantity(), 0);
            const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(loaded->GetChild(0));
            ASSERT_NE(mesh, nullptr);
            // With NormalShort the normals sit in the first user channel as three 16-bit integers.
            EXPECT_EQ(mesh->getVBuffer()->GetAttributes().GetUserChannels(kx::kxAttributes::UC_INT16, 0), 3);

            // The blob: brotli, digests, raw size, record.
            EXPECT_EQ(digestBase64("sha256sum", result.blobPath), result.blobInfo.blobSha256);
            EXPECT_EQ(digestBase64("md5sum", result.blobPath), result.blobInfo.blobMd5);
            const std::string raw = shell("brotli -d -c " + result.blobPath);
            // Two different sizes: this one is the length after decompression, the next one the
            // length of the compressed file itself.
            EXPECT_EQ(int64_t(raw.size()), result.statistics.at("blob size raw (B)").toInteger());
            EXPECT_EQ(int64_t(readFile(result.blobPath).size()),
                      result.statistics.at("blob size file (B)").toInteger());
            kx::kxIoDeviceByteContainerReadOnly blobDevice(raw.data(), raw.size());
            zq::PsConverterBlob blob;
            ASSERT_TRUE(blob.read(blobDevice, nullptr, &error)) << error;
            EXPECT_EQ(blob.sourceModelId, one.id);
            // The blob records the size of its high-definition file, which ties the two outputs
            // together.
            EXPECT_EQ(blob.highDefFileSize, result.blobInfo.hdWrittenBytes);
            EXPECT_FALSE(blob.convexHull.empty());
            EXPECT_EQ(blob.voxelGroups.size() > 0, true);
            EXPECT_EQ(blob.settings.unit, uint32_t(ipc::UnitMm));
        }
        EXPECT_GT(built, 0u) << file;
        std::system(("rm -rf " + mTemp + "/out").c_str());
    }
}

TEST_F(SourceModelBuilder, BudgetDecidesMemoryOrFileAndPoolLayoutAlwaysWrites) {
    load(kModels + "STL/Spider_binary.stl");
    ASSERT_EQ(jobs.size(), 1u);
    // Private copies of the meshes with fixed names: every build gets the same scene.
    std::vector<kx::kxPointer<kx::kxTriMesh>> meshes;
    for (const kx::kxPointer<kx::kxObject>& object : models.begin()->second.objects) {
        if (const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(object.get())) {
            // Duplicated, because a build consumes the buffers it is given. The copies kept here
            // are never handed to a builder themselves.
            meshes.emplace_back(
                new kx::kxTriMesh(mesh->getVBuffer()->duplicate(), mesh->getIBuffer()->duplicate()));
        }
    }
    // Gives the job a new node with another set of duplicates, and must run before every build.
    // The id and the result slot stay the same, so each build has to overwrite what the one before
    // left in the result.
    auto fresh = [&]() {
        kx::kxPointer<kx::kxNode> node(new kx::kxNode());
        for (const kx::kxPointer<kx::kxTriMesh>& mesh : meshes) {
            node->AttachChild(
                new kx::kxTriMesh(mesh->getVBuffer()->duplicate(), mesh->getIBuffer()->duplicate()));
        }
        jobs[0].node = node.get();
    };
    fresh();
    // Measure the two outputs first.
    MutexCounter unlimited(uint64_t(1) << 40);
    zq::PsConverterOutsourcedBuilder probe(mTemp, false, zq::NormalFloat, ipc::UnitMm, tessellation, false,
                                           &unlimited, settings.maxobjsize);
    probe(jobs[0]);
    ASSERT_TRUE(jobs[0].result->succeeded()) << jobs[0].result->error;
    const uint64_t hdSize = jobs[0].result->hdData.size();
    // Half of this size is the budget of the third case, so at least 1000 bytes are left there for
    // the blob.
    ASSERT_GT(hdSize, 2000u);
    EXPECT_TRUE(jobs[0].result->hdPath.empty());

    // The budget decides (MutexCounter takes exactly what remains): the high-definition output does
    // not fit half its size and goes to a file, the budget unchanged by it; the small blob fits.
    struct Case {
        uint64_t budget;
        bool hdInMemory, blobInMemory;
    };
    // With an output of 10,000 bytes the third budget would be 5,000: the output does not fit and
    // goes to a file without taking anything, and the blob then finds all 5,000 free. This case
    // also expects blobPath to be empty again after the second one filled it.
    const Case cases[] = {{uint64_t(1) << 40, true, true}, {0, false, false}, {hdSize / 2, false, true}};
    for (const Case& c : cases) {
        fresh();  // a build consumes the scene's buffers
        MutexCounter budget(c.budget);
        zq::PsConverterOutsourcedBuilder builder(mTemp, false, zq::NormalFloat, ipc::UnitMm, tessellation,
                                                 false, &budget, settings.maxobjsize);
        builder(jobs[0]);
        const SourceModelResult& result = *jobs[0].result;
        ASSERT_TRUE(result.succeeded()) << result.error;
        EXPECT_EQ(result.hdPath.empty(), c.hdInMemory) << c.budget;
        EXPECT_EQ(result.blobPath.empty(), c.blobInMemory) << c.budget;
        // Only bytes held in memory count as used, so with budget 0, where both outputs are files,
        // the sum is 0.
        EXPECT_EQ(budget.used(), result.hdData.size() + result.blobData.size()) << c.budget;
        if (!c.hdInMemory) {
            EXPECT_EQ(readFile(result.hdPath).size(), result.blobInfo.hdWrittenBytes);
        }
        if (!c.blobInMemory) {
            EXPECT_EQ(readFile(result.blobPath).size(), result.blobInfo.blobWrittenBytes);
        }
    }

    // Pool layout: in memory and in the cache sub-folder.
    fresh();
    MutexCounter budget(uint64_t(1) << 40);
    // The second argument turns the pool layout on. The files are then written although the budget
    // has room, and the same outputs are also kept in memory.
    zq::PsConverterOutsourcedBuilder pooled(mTemp + "/cache", true, zq::NormalFloat, ipc::UnitMm,
                                            tessellation, false, &budget, settings.maxobjsize);
    pooled(jobs[0]);
    const SourceModelResult& result = *jobs[0].result;
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_TRUE(result.hdPath.empty());
    std::vector<unsigned char> key;
    kx::base64Decode(jobs[0].id, key, kx::Base64CharSet::UrlSafeUnpadded);
    // The sub-folder, like the file name, is derived from the decoded bytes of the id.
    const std::string folder =
        mTemp + "/cache/" + zq::zqGeometryPoolManager::GetSourceModelSubfolder(key.data(), key.size()) + "/";
    const std::string base = kx::hex::encode(key.data(), key.size());
    EXPECT_EQ(readFile(folder + base + ".brreb").size(), result.hdData.size());
    EXPECT_EQ(readFile(folder + base + ".zorvoblob").size(), result.blobData.size());
    // No temporary file may remain beside the finished one.
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(folder + base + ".brreb.tmp"));
}

TEST_F(SourceModelBuilder, JobWithoutSettingsIsLeftAlone) {
    load(kModels + "STL/Spider_binary.stl");
    jobs[0].settings = nullptr;
    // A marker that any write to the error text would replace. The job must come back unchanged
    // and not marked as done. The null budget in the next statement goes with this, as nothing
    // gets built here.
    jobs[0].result->error = "untouched";
    zq::PsConverterOutsourcedBuilder builder(mTemp, false, zq::NormalFloat, ipc::UnitMm, tessellation, false,
                                             nullptr, settings.maxobjsize);
    builder(jobs[0]);
    EXPECT_EQ(jobs[0].result->error, "untouched");
    EXPECT_FALSE(jobs[0].done);
}

// A large mesh (a wavy binary STL grid of 263,538 triangles) has its stages spread over the pool: its
// outputs, read back (the blob through the brotli tool), carry the same model as the one-thread build.
TEST_F(SourceModelBuilder, ALargeMeshSpreadOverThePoolGivesTheOneThreadOutputs) {
    const std::string stl = mTemp + "/grid.stl";
    ASSERT_TRUE(writeLargeGrid(stl));
    struct Output {
        std::string raw;
        std::vector<std::string> meshes;  // per child of the high-definition file: vertex and index bytes
        zq::PsConverterBlob blob;
        kx::kxVariant::kxVariantMapImpl statistics;
    };
    Output outputs[2];
    for (int run = 0; run < 2; ++run) {
        // The first run has a pool of one thread and serves as the reference for the second with
        // four.
        kx::ConcurrentPool pool(run == 0 ? 1 : 4);
        // Turns a fatal failure inside the helper into an end of this test; otherwise it would go
        // on to read jobs that may not be there.
        ASSERT_NO_FATAL_FAILURE(buildLoneModel(stl, run, &pool));
        const SourceModelResult& result = *jobs[0].result;
        ASSERT_TRUE(jobs[0].done && result.succeeded() && !result.empty) << result.error;
        Output& output = outputs[run];
        EXPECT_EQ(digestBase64("sha256sum", result.hdPath), result.blobInfo.hdSha256);
        const std::string hd = readFile(result.hdPath);
        kx::kxIoDeviceByteContainerReadOnly hdDevice(hd.data(), hd.size());
        kx::kxPointer<kx::kxNode> loaded;
        std::string hdError;
        ASSERT_TRUE(zq::GeometryDriverHelper::loadData(hdDevice, loaded, nullptr, true, &hdError)) << hdError;
        for (int i = 0; i < loaded->GetQuantity(); ++i) {
            const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(loaded->GetChild(i));
            ASSERT_NE(mesh, nullptr);
            const kx::kxVertexBuffer* vb = mesh->getVBuffer();
            const kx::kxIndexBuffer* ib = mesh->getIBuffer();
            output.meshes.emplace_back(reinterpret_cast<const char*>(vb->GetData()),
                                       size_t(vb->GetDataSize()));
            // The index bytes are added behind the vertex bytes, so a single string comparison
            // covers both buffers of a mesh.
            output.meshes.back().append(reinterpret_cast<const char*>(ib->GetData()),
                                        size_t(ib->GetIndexQuantity()) * size_t(ib->GetIndexSize()));
        }
        output.raw = shell("brotli -d -c " + result.blobPath);
        kx::kxIoDeviceByteContainerReadOnly device(output.raw.data(), output.raw.size());
        std::string error;
        ASSERT_TRUE(output.blob.read(device, &output.statistics, &error)) << error;
        EXPECT_EQ(output.blob.highDefFileSize, result.blobInfo.hdWrittenBytes);
    }
    const Output &one = outputs[0], &spread = outputs[1];
    // Names aside (each load numbers its objects anew), the same geometry.
    ASSERT_FALSE(one.meshes.empty());
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both buffers in full on a
    // difference.
    EXPECT_TRUE(spread.meshes == one.meshes);
    EXPECT_EQ(spread.blob.highDefRawSize, one.blob.highDefRawSize);
    EXPECT_EQ(spread.blob.vcount, one.blob.vcount);
    EXPECT_EQ(spread.blob.icount, one.blob.icount);
    EXPECT_TRUE(spread.blob.voxelGroups == one.blob.voxelGroups);
    EXPECT_TRUE(spread.blob.dynamicLowDefData == one.blob.dynamicLowDefData);
    EXPECT_TRUE(spread.blob.preSimplificationData == one.blob.preSimplificationData);
    // The boxes (computed beside the features on a pool) to the bit.
    EXPECT_EQ(std::memcmp(&spread.blob.obb, &one.blob.obb, sizeof one.blob.obb), 0);
    EXPECT_EQ(std::memcmp(&spread.blob.aabbMin, &one.blob.aabbMin, sizeof one.blob.aabbMin), 0);
    EXPECT_EQ(std::memcmp(&spread.blob.aabbMax, &one.blob.aabbMax, sizeof one.blob.aabbMax), 0);
    // Two boxes left at zero would also match, so the reference must have a real size.
    EXPECT_GT(one.blob.obb.Extent[0], 0.0f);
    ASSERT_EQ(spread.blob.convexHull.size(), one.blob.convexHull.size());
    EXPECT_FALSE(one.blob.convexHull.empty());
    for (size_t i = 0; i < one.blob.convexHull.size(); ++i) {
        EXPECT_TRUE(spread.blob.convexHull[i] == one.blob.convexHull[i]) << i;
    }
    // The same statistics, timings aside.
    ASSERT_EQ(spread.statistics.size(), one.statistics.size());
    // Equal sizes, and every key of the reference present in the other, together mean that both
    // have the same keys. The entries whose values are skipped below must therefore still exist.
    for (const auto& entry : one.statistics) {
        ASSERT_EQ(spread.statistics.count(entry.first), 1u) << entry.first;
        if (entry.first.find("(ms)") == std::string::npos && entry.first != "total size file (B)") {
            EXPECT_EQ(spread.statistics.at(entry.first).toString(), entry.second.toString()) << entry.first;
        }
    }
}

// The stages spread over a pool end as the serial ones do: a model too large for its size limit
// fails at its conversion, with the same error and the same statistics (the voxels and the hull,
// already running beside it, leave none).
TEST_F(SourceModelBuilder, ALargeMeshThatFailsOnThePoolFailsAsOnOneThread) {
    const std::string stl = mTemp + "/grid.stl";
    ASSERT_TRUE(writeLargeGrid(stl));
    // The grid is 363 units wide in the file, far above this limit. It has to be set before
    // buildLoneModel, which passes it to the builder.
    settings.maxobjsize = 10.0f;
    SourceModelResult outcomes[2];
    for (int run = 0; run < 2; ++run) {
        kx::ConcurrentPool pool(4);
        // Run 0 has no pool at all and is the serial reference.
        ASSERT_NO_FATAL_FAILURE(buildLoneModel(stl, run, run == 0 ? nullptr : &pool));
        ASSERT_TRUE(jobs[0].done);
        // Copied out, because the load() of the next run replaces the results.
        outcomes[run] = *jobs[0].result;
    }
    const SourceModelResult &one = outcomes[0], &spread = outcomes[1];
    // The text may arrive as an error or as a message, so both are joined for the search and then
    // compared one by one between the runs.
    EXPECT_NE(one.error + one.message, "");
    EXPECT_NE((one.error + one.message).find("bigger than 10"), std::string::npos)
        << one.error << one.message;
    EXPECT_EQ(spread.error, one.error);
    EXPECT_EQ(spread.message, one.message);
    EXPECT_EQ(spread.empty, one.empty);
    std::vector<std::string> oneKeys, spreadKeys;
    // Only the names are collected: the values include timings, which differ from run to run.
    for (const auto& entry : one.statistics) oneKeys.push_back(entry.first);
    for (const auto& entry : spread.statistics) spreadKeys.push_back(entry.first);
    EXPECT_EQ(spreadKeys, oneKeys);
    // Checked on the serial run alone. As the names were just found equal, the pool run has no
    // voxel or hull entry either, although those stages had already been started.
    EXPECT_EQ(one.statistics.count("6-a connexity computation (ms)"), 0u);
    EXPECT_EQ(one.statistics.count("7-b convex hull (ms)"), 0u);
}

}  // namespace
