// Working-set transformations: the geometric database's placements and boxes, the transform manager's
// compositions and exploded views, the visibler manager's transform scope and the build's model frame.
// Expected placements and boxes are worked out here from the matrices, entry by entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "skimwaveCore/zqBuildProperties.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqTransformManager.h"
#include "skimwaveCore/zqVisiblerManager.h"

namespace {

namespace fs = std::filesystem;
using Transformation = kx::kxGenericTransformation<float>;
using Vec = Wm4::Vector3<float>;

struct TempFolder {
    std::string path;
    TempFolder() {
        char pattern[] = "/tmp/zqtransformsXXXXXX";
        path = ::mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~TempFolder() { fs::remove_all(path); }
};

// Geometries 1 to 3 of source model 1: geometry g at (10 g, 0, 0), identity matrix, the unit box
// around its place.
struct Database {
    TempFolder folder;
    zq::zqGeometricDbCache db;
    Database() {
        zq::zqGeometricDbTables tables;
        tables.sourceModels.push_back({1, "key1", 36, 24});
        for (uint32_t g = 1; g <= 3; ++g) {
            zq::zqGeometricDbTables::Geometry geometry;
            geometry.geomId = g;
            geometry.sourceModelBuildId = 1;
            const float x = 10.0f * float(g);
            const float xform[12] = {x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
            const float box[6] = {x - 1, -1, -1, x + 1, 1, 1};
            std::copy(xform, xform + 12, geometry.xform);
            std::copy(box, box + 6, geometry.aabb);
            tables.geometries.push_back(geometry);
        }
        std::string error;
        EXPECT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, folder.path, ".bin", error))
            << error;
        EXPECT_TRUE(db.loadGeometricDbCache(folder.path)) << db.getLastError();
    }
};

// A quarter turn about z (x -> y, y -> -x) then a move.
Transformation QuarterTurnThenMove(const Vec& move) {
    Transformation t;
    t.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    t.SetTranslate(move);
    return t;
}

std::vector<float> Placement(const zq::zqGeometricDbCache& db, uint32_t id) {
    const float* p = db.getGeometryTransformation(id);
    return p != nullptr ? std::vector<float>(p, p + 12) : std::vector<float>();
}

std::vector<float> Box(const zq::zqGeometricDbCache& db, uint32_t id) {
    const float* b = db.getGeometryBox(id);
    return b != nullptr ? std::vector<float>(b, b + 6) : std::vector<float>();
}

TEST(zqGeometricDbTransforms, PlacementsAndBoxesFollowAndComeBack) {
    Database data;
    zq::zqGeometricDbCache& db = data.db;
    EXPECT_EQ(db.getTransformStamp(), 0u);
    EXPECT_FALSE(db.hasTransforms());
    const std::vector<float> loaded3 = Placement(db, 3);

    // Geometry 2 at (20, 0, 0): turned about z it lands at (0, 20, 0), then moved by (1, 2, 3); its
    // matrix becomes the turn; the box (19..21, -1..1, -1..1) turns into (-1..1, 19..21, -1..1).
    std::string error;
    ASSERT_TRUE(db.applyTransform({2}, QuarterTurnThenMove(Vec(1, 2, 3)), &error)) << error;
    const std::vector<float> expected = {1, 22, 3, 0, -1, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<float> placement = Placement(db, 2);
    ASSERT_EQ(placement.size(), 12u);
    for (size_t k = 0; k < 12; ++k) EXPECT_NEAR(placement[k], expected[k], 1e-5) << k;
    const std::vector<float> box = Box(db, 2), expectedBox = {0, 21, 2, 2, 23, 4};
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(box[k], expectedBox[k], 1e-5) << k;
    EXPECT_EQ(Placement(db, 3), loaded3);
    EXPECT_TRUE(db.hasTransforms());
    const uint64_t afterFirst = db.getTransformStamp();
    EXPECT_NE(afterFirst, 0u);

    // A second transformation comes after the first: a move of (0, 0, -3) brings z back to 0.
    Transformation down;
    down.SetTranslate(Vec(0, 0, -3));
    ASSERT_TRUE(db.applyTransform({2, 3}, down));
    EXPECT_NEAR(Placement(db, 2)[2], 0.0f, 1e-5);
    EXPECT_NEAR(Placement(db, 3)[2], -3.0f, 1e-5);
    EXPECT_NEAR(Box(db, 3)[5], -2.0f, 1e-5);

    // Refusals change nothing: an id the build lacks, a transformation that is not finite.
    const std::vector<float> before = Placement(db, 2);
    const uint64_t stamp = db.getTransformStamp();
    struct Refusal {
        const char* what;
        std::vector<int32_t> ids;
        Transformation transformation;
        const char* message;
    };
    Transformation infinite;
    infinite.SetTranslate(Vec(INFINITY, 0, 0));
    const Refusal refusals[] = {{"unknown id", {2, 9}, down, "geometry 9 is not in the build"},
                                {"id 0", {0}, down, "geometry 0 is not in the build"},
                                {"not finite", {2}, infinite, "the transformation is not finite"}};
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        error.clear();
        EXPECT_FALSE(db.applyTransform(refusal.ids, refusal.transformation, &error));
        EXPECT_EQ(error, refusal.message);
        EXPECT_EQ(Placement(db, 2), before);
        EXPECT_EQ(db.getTransformStamp(), stamp);
    }
    // The identity moves nothing and leaves the stamp.
    EXPECT_TRUE(db.applyTransform({1}, Transformation()));
    EXPECT_EQ(db.getTransformStamp(), stamp);

    // Back as loaded, byte for byte; a second reset changes nothing.
    ASSERT_TRUE(db.resetAllTransforms());
    EXPECT_EQ(Placement(db, 3), loaded3);
    EXPECT_EQ(Box(db, 2), (std::vector<float>{19, -1, -1, 21, 1, 1}));
    EXPECT_FALSE(db.hasTransforms());
    const uint64_t reset = db.getTransformStamp();
    EXPECT_NE(reset, stamp);
    ASSERT_TRUE(db.resetAllTransforms());
    EXPECT_EQ(db.getTransformStamp(), reset);
    zq::zqGeometricDbCache invalid;
    EXPECT_FALSE(invalid.resetAllTransforms());
}

TEST(zqTransformManager, CompositionsAndExplodedViews) {
    Database data;
    zq::TransformManager manager;
    EXPECT_TRUE(manager.isEmpty());
    EXPECT_EQ(manager.getTransformIdOfGeomId(1), -1);
    Transformation move;
    move.SetTranslate(Vec(0, 5, 0));
    ASSERT_TRUE(manager.applyTransform({1, 2}, move));
    ASSERT_TRUE(manager.applyTransform({2}, QuarterTurnThenMove(Vec(0, 0, 0))));
    // Geometry 2's latest transformation is the move, then the turn: (x, y, z) -> (-(y + 5), x, z).
    const Transformation two = manager.getTransform(manager.getTransformIdOfGeomId(2));
    const Vec moved = two.ApplyForward(Vec(1, 2, 3), true);
    EXPECT_NEAR(moved[0], -7.0f, 1e-5);
    EXPECT_NEAR(moved[1], 1.0f, 1e-5);
    EXPECT_NEAR(moved[2], 3.0f, 1e-5);
    EXPECT_NEAR(manager.getTransform(manager.getTransformIdOfGeomId(1)).ApplyForward(Vec(0, 0, 0), true)[1],
                5.0f, 1e-6);
    EXPECT_TRUE(manager.getTransform(-1).IsIdentity());
    EXPECT_TRUE(manager.getTransform(99).IsIdentity());

    // An exploded view from (20, 0, 0) with twice the identity: each box centre (10 g, 0, 0) moves by
    // 2 (10 g - 20, 0, 0); with the database following, geometry 3 (centre 30) ends at 50.
    zq::TransformManager explode;
    const Wm4::Matrix3<float> twice(2, 0, 0, 0, 2, 0, 0, 0, 2);
    std::string error;
    ASSERT_TRUE(explode.explodeAssembly({1, 3}, Vec(20, 0, 0), twice, data.db, false, &error)) << error;
    EXPECT_NEAR(explode.getTransform(explode.getTransformIdOfGeomId(1)).GetTranslate()[0], -20.0f, 1e-5);
    EXPECT_NEAR(explode.getTransform(explode.getTransformIdOfGeomId(3)).GetTranslate()[0], 20.0f, 1e-5);
    EXPECT_FALSE(data.db.hasTransforms());
    ASSERT_TRUE(explode.explodeAssembly({3}, Vec(20, 0, 0), twice, data.db, true, &error)) << error;
    EXPECT_NEAR(Placement(data.db, 3)[0], 50.0f, 1e-5);
    EXPECT_NEAR(Box(data.db, 3)[3], 51.0f, 1e-5);
    // The second explosion of 3 came after its first.
    EXPECT_NEAR(explode.getTransform(explode.getTransformIdOfGeomId(3)).GetTranslate()[0], 40.0f, 1e-5);
    EXPECT_EQ(explode.getTransformedGeometries(), (std::vector<int32_t>{1, 3}));
    // A geometry the build lacks stops the view there.
    EXPECT_FALSE(explode.explodeAssembly({2, 7, 1}, Vec(0, 0, 0), twice, data.db, true, &error));
    EXPECT_EQ(error, "geometry 7 is not in the build");
    EXPECT_NE(explode.getTransformIdOfGeomId(2), -1);
    explode.clear();
    EXPECT_TRUE(explode.isEmpty());
}

void countChange(void* user) { ++*static_cast<int*>(user); }

// Visibler 0 holds geometries 3 and 5, visibler 1 geometry 7, visibler 2 geometry 9.
TEST(VisiblerManagerUpdate, VisiblersFollowTheirGeometries) {
    zqVisibler::zqVisiblerIdTranslator translator;
    translator.editGeomIdsLists() = {2, 3, 5, 1, 7, 1, 9};
    translator.editOffsets() = {0, 3, 5};
    const std::vector<kxBBox> boxes = {kxBBox(0, 0, 0, 1, 1, 1), kxBBox(-1, -1, -1, 1, 1, 1),
                                       kxBBox(4, 4, 4, 5, 5, 5)};
    TempFolder folder;
    const std::string path = folder.path + "/visiblers.bin";
    ASSERT_TRUE(zqVisibler::FileStreaming::SaveVisiblersUtf8(path, translator, boxes, true));
    zq::VisiblerManager manager;
    int changes = 0;
    manager.attachCallbackOnVisiblerChange(countChange, &changes);

    Transformation up;
    up.SetTranslate(Vec(0, 0, 10));
    {
        zq::VisiblerManagerUpdate scope = manager.startTransformOperations();
        std::string error;
        EXPECT_FALSE(scope.loadVisiblersFromDisk(folder.path + "/missing", true, &error));
        EXPECT_FALSE(error.empty());
        ASSERT_TRUE(scope.loadVisiblersFromDisk(path, true, &error)) << error;
        scope.editTransformManager().applyTransform({3, 7}, up);
        scope.editTransformManager().applyTransform({7}, QuarterTurnThenMove(Vec(0, 0, 0)));
        EXPECT_EQ(changes, 0);  // nothing is published before the end
    }
    EXPECT_EQ(changes, 1);
    const auto moved = manager.getCurrentVisiblers();
    ASSERT_EQ(moved->size(), 3u);
    // 5 stays: its box and the raised one; 7 raised and turned: the same cube, 10 higher; 9 as it was.
    const float expected[3][6] = {{0, 0, 0, 1, 1, 11}, {-1, -1, 9, 1, 1, 11}, {4, 4, 4, 5, 5, 5}};
    for (size_t v = 0; v < 3; ++v) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR((*moved)[v].min[a], expected[v][a], 1e-5) << v << " " << a;
            EXPECT_NEAR((*moved)[v].max[a], expected[v][3 + a], 1e-5) << v << " " << a;
        }
    }
    EXPECT_EQ(manager.getCurrentVisiblerIdTranslator()->getVisiblerCount(), 3u);

    // Without a load the scope moves the current list; a scope that loads and moves nothing, or is
    // ended twice, publishes nothing more.
    {
        zq::VisiblerManagerUpdate scope = manager.startTransformOperations();
        scope.editTransformManager().applyTransform({9}, up);
        zq::VisiblerManagerUpdate taken(std::move(scope));
        taken.end();
        taken.end();
    }
    EXPECT_EQ(changes, 2);
    EXPECT_NEAR((*manager.getCurrentVisiblers())[2].min[2], 14.0f, 1e-5);
    EXPECT_NEAR((*manager.getCurrentVisiblers())[0].max[2], 11.0f, 1e-5);
    { zq::VisiblerManagerUpdate idle = manager.startTransformOperations(); }
    EXPECT_EQ(changes, 2);
}

TEST(zqBuildProperties, ModelFrame) {
    auto list = [](std::initializer_list<double> values) {
        kx::kxVariant::kxVariantListImpl items;
        for (double v : values)
            items.push_back(v == std::floor(v) ? kx::kxVariant(int64_t(v)) : kx::kxVariant(v));
        return kx::kxVariant(items);
    };
    zq::zqBuildProperties properties;
    EXPECT_EQ(properties.getModelFrameUp(), Vec(0, 0, 1));
    EXPECT_EQ(properties.getModelFrameFront(), Vec(1, 0, 0));
    kx::kxVariant::kxVariantMapImpl frame, map;
    frame["up"] = list({0, 1.5, 0});
    frame["front"] = list({0, 0, -1});
    map["modelframe"] = kx::kxVariant(frame);
    properties.initFromMap(map);
    EXPECT_EQ(properties.getModelFrameUp(), Vec(0, 1.5f, 0));
    EXPECT_EQ(properties.getModelFrameFront(), Vec(0, 0, -1));
    // Two numbers, a zero vector, a text: the defaults.
    frame["up"] = list({0, 1});
    frame["front"] = list({0, 0, 0});
    map["modelframe"] = kx::kxVariant(frame);
    properties.initFromMap(map);
    EXPECT_EQ(properties.getModelFrameUp(), Vec(0, 0, 1));
    EXPECT_EQ(properties.getModelFrameFront(), Vec(1, 0, 0));
    frame["up"] = kx::kxVariant(std::string("up"));
    map["modelframe"] = kx::kxVariant(frame);
    properties.initFromMap(map);
    EXPECT_EQ(properties.getModelFrameUp(), Vec(0, 0, 1));
}

}  // namespace
