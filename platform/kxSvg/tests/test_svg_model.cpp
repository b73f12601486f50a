/*
 * Checks the item model without reading any document: colour parsing, the cascade of rendering
 * properties, estimated bounds, path points and the tree walk. The first tests build small objects
 * and compare values worked out by hand. The walk tests share a fixture whose callback records
 * each visited item with its accumulated matrix and properties, and the tests then inspect that
 * record. The visitor's two stacks must hold their starting entries before a walk begins, and the
 * walk must leave them at that size again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kxSvg/kxSvgItems.h"
#include "kxSvg/kxSvgRenderingProperties.h"
#include "kxSvg/kxSvgVisitor.h"

namespace {

using namespace kx::svg;

TEST(SvgColor, ParsesTheUsualForms) {
    // A three-digit colour doubles each digit, so the 8 in "#F80" becomes 0x88 = 136, not 128. In
    // the rgb() form 51 / 255 gives 0.2. "none" and url() references are no colours and return
    // false.
    struct Case {
        const char* text;
        bool ok;
        float r, g, b;
    } cases[] = {{"#ff8000", true, 1, 128 / 255.0f, 0},
                 {"#F80", true, 1, 136 / 255.0f, 0},
                 {" red ", true, 1, 0, 0},
                 {"rgb(0, 255, 51)", true, 0, 1, 0.2f},
                 {"rgb(100%,0%,50%)", true, 1, 0, 0.5f},
                 {"none", false, 0, 0, 0},
                 {"#12345", false, 0, 0, 0},
                 {"rgb(1,2)", false, 0, 0, 0},
                 {"url(#grad)", false, 0, 0, 0},
                 {"", false, 0, 0, 0}};
    for (const Case& c : cases) {
        // -1 lies outside the valid range, so a channel that a successful parse forgot to write is
        // noticed.
        float r = -1, g = -1, b = -1;
        EXPECT_EQ(c.ok, ParseSvgColor(c.text, r, g, b)) << c.text;
        if (c.ok) {
            EXPECT_NEAR(c.r, r, 1e-6) << c.text;
            EXPECT_NEAR(c.g, g, 1e-6) << c.text;
            EXPECT_NEAR(c.b, b, 1e-6) << c.text;
        }
    }
}

TEST(RenderingProperties, InitialValuesAndCascade) {
    // Nothing is set here, yet a fill is reported: the initial values apply when the properties
    // are queried.
    RenderingProperties none;
    EXPECT_TRUE(none.hasFill());  // initial fill is black
    EXPECT_FALSE(none.hasStroke());
    float r, g, b, a;
    ASSERT_TRUE(none.parseFillColor(r, g, b, a));
    EXPECT_EQ(0.0f, r);
    EXPECT_EQ(1.0f, a);

    RenderingProperties parent;
    parent.setFromStyle(
        "fill: #0000ff; stroke:red; stroke-width: 2.5px; stroke-dasharray: 5, 2.7; fill-opacity:0.5");
    RenderingProperties child;
    // An explicit "none" counts as a set value, so the parent's blue must not replace it. Only
    // properties the child leaves open are taken over.
    child.setFromSvg("fill", "none");
    child.setFromSvg("stroke-linejoin", "round");
    child.cascadeParent(parent);
    EXPECT_FALSE(child.hasFill());
    ASSERT_TRUE(child.parseStrokeColor(r, g, b, a));
    EXPECT_EQ(1.0f, r);
    // The parent's fill-opacity of 0.5 must not leak into the alpha of the stroke.
    EXPECT_EQ(1.0f, a);
    EXPECT_EQ(2.5f, *child.strokeWidth);
    EXPECT_EQ(RenderingProperties::JoinRound, *child.lineJoin);
    ASSERT_EQ(2u, child.dashArray->size());
    EXPECT_FLOAT_EQ(2.7f, (*child.dashArray)[1].length);
    EXPECT_EQ(0.5f, *child.fillOpacity);

    RenderingProperties grandChild;
    grandChild.cascadeParent(child);
    // The "none" is handed down as well; were it stored as unset, the grandchild would fall back
    // to the black initial fill.
    EXPECT_FALSE(grandChild.hasFill());
    EXPECT_TRUE(grandChild.hasStroke());

    RenderingProperties dashNone;
    dashNone.setFromSvg("stroke-dasharray", "none");
    // "none" gives a list that is present but empty, which keeps it distinct from a property that
    // was never set.
    ASSERT_TRUE(dashNone.dashArray.has_value());
    EXPECT_TRUE(dashNone.dashArray->empty());
}

TEST(BoundingBox, EstimatedBoxFollowsTransforms) {
    Document doc;
    auto group = std::make_shared<Group>();
    group->setTransform(Matrix3f(1, 0, 100, 0, 1, 50));
    group->addChild(std::make_shared<Rect>(0, 0, 10, 20));
    doc.addChild(group);
    doc.addChild(std::make_shared<Circle>(-5, 0, 5));
    BoundingBox box;
    EXPECT_FALSE(box.isValid());
    ComputeEstimatedBoundingBox(doc, box, nullptr, nullptr);
    ASSERT_TRUE(box.isValid());
    // The moved rect covers x 100 to 110 and y 50 to 70, the circle x -10 to 0 and y -5 to 5.
    // Together that is -10 to 110, width 120, and -5 to 70, height 75.
    EXPECT_EQ(-10.0f, box.getMinPoint().x);
    EXPECT_EQ(-5.0f, box.getMinPoint().y);
    EXPECT_EQ(120.0f, box.getWidth());
    EXPECT_EQ(75.0f, box.getHeight());

    BoundingBox empty;
    // A group without children adds nothing, so the box stays invalid and does not collapse to a
    // point at the origin.
    ComputeEstimatedBoundingBox(Group(), empty, nullptr, nullptr);
    EXPECT_FALSE(empty.isValid());
}

TEST(PathPoints, RelativeAndClosingPrimitives) {
    Path path;
    path.primitives = {
        {MoveToAbs, {10, 10}}, {LineToRel, {5, 0}}, {VerticalRel, {5}}, {ClosePath, {}}, {LineToRel, {1, 1}}};
    const std::vector<Point2f> points = CollectPathPoints(path);
    // One point per primitive: (10,10), (15,10), (15,15), then (10,10) for the closing, which
    // returns to the start of the outline. The last relative line starts from there and ends at
    // (11,11).
    ASSERT_EQ(5u, points.size());
    EXPECT_EQ(15.0f, points[1].x);
    EXPECT_EQ(15.0f, points[2].y);
    EXPECT_EQ(10.0f, points[3].x);
    EXPECT_EQ(11.0f, points[4].x);
    EXPECT_EQ(11.0f, points[4].y);
}

// ---- the walk

struct Recorded {
    // Points into the fixture's tree without owning it, while matrix and properties are copies
    // that can still be compared once the walk is over.
    const ItemInterface* item;
    Matrix3f matrix;
    RenderingProperties properties;
};

class WalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_shared<Document>();
        root->editRenderingProperties().setFromSvg("stroke", "red");
        groupA = std::make_shared<Group>();
        groupA->setTransform(Matrix3f(2, 0, 0, 0, 2, 0));
        groupA->editRenderingProperties().setFromSvg("stroke-width", "3");
        leafA = std::make_shared<Rect>(0, 0, 1, 1);
        leafA->setTransform(Matrix3f(1, 0, 5, 0, 1, 0));
        leafA2 = std::make_shared<Line>(0, 0, 1, 1);
        groupA->addChild(leafA);
        groupA->addChild(leafA2);
        groupB = std::make_shared<Group>();
        leafB = std::make_shared<Circle>(0, 0, 1);
        groupB->addChild(leafB);
        root->addChild(groupA);
        root->addChild(groupB);

        // The seed acts as the page matrix, y' = 100 - y. Both stacks need one entry, since the
        // root is combined with whatever is on top.
        visitor.transformStack.push_back(Matrix3f(1, 0, 0, 0, -1, 100));
        visitor.renderingPropertiesStack.emplace_back();
        visitor.callback = [this](const ItemInterface& item, const Matrix3f& m,
                                  const RenderingProperties& p) {
            seen.push_back({&item, m, p});
            // False tells the walk to leave out the children of this item. The item itself has
            // been recorded by then.
            return skipChildrenOf != &item;
        };
    }

    std::shared_ptr<Document> root;
    std::shared_ptr<Group> groupA, groupB;
    std::shared_ptr<ItemInterface> leafA, leafA2, leafB;
    ConstVisitor visitor;
    std::vector<Recorded> seen;
    const ItemInterface* skipChildrenOf = nullptr;
};

TEST_F(WalkTest, AccumulatesMatricesAndCascadesInDocumentOrder) {
    visitItem<const ItemInterface>(*root, visitor, nullptr);
    ASSERT_EQ(6u, seen.size());
    EXPECT_EQ(root.get(), seen[0].item);
    EXPECT_EQ(groupA.get(), seen[1].item);
    EXPECT_EQ(leafA.get(), seen[2].item);
    EXPECT_EQ(leafA2.get(), seen[3].item);
    EXPECT_EQ(groupB.get(), seen[4].item);
    EXPECT_EQ(leafB.get(), seen[5].item);
    // page * group * leaf: x' = 2 (x + 5), y' = 100 - 2 y
    EXPECT_TRUE(seen[2].matrix.sameBits(Matrix3f(2, 0, 10, 0, -2, 100)));
    // No own transformation: the parent's matrix unchanged.
    EXPECT_TRUE(seen[3].matrix.sameBits(Matrix3f(2, 0, 0, 0, -2, 100)));
    // groupB and its circle have no transformation, so the seed matrix arrives unchanged and
    // nothing of groupA's scaling is left over.
    EXPECT_TRUE(seen[5].matrix.sameBits(Matrix3f(1, 0, 0, 0, -1, 100)));
    // Inherited two levels down.
    EXPECT_TRUE(seen[3].properties.hasStroke());
    EXPECT_EQ(3.0f, *seen[3].properties.strokeWidth);
    // The width of 3 belongs to groupA and must be dropped before its sibling is visited; the
    // root's stroke reaches both branches.
    EXPECT_FALSE(seen[5].properties.strokeWidth.has_value());
    EXPECT_TRUE(seen[5].properties.hasStroke());
    // Back to the seeds.
    EXPECT_EQ(1u, visitor.transformStack.size());
    EXPECT_EQ(1u, visitor.renderingPropertiesStack.size());
}

TEST_F(WalkTest, FalseSkipsChildrenButNotSiblings) {
    skipChildrenOf = groupA.get();
    visitItem<const ItemInterface>(*root, visitor, nullptr);
    // Root, groupA, groupB and leafB remain; the two leaves of groupA are missing.
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(groupB.get(), seen[2].item);
}

class CancelAfter : public kx::kxCancelInterfaceReadOnly {
public:
    explicit CancelAfter(const std::vector<Recorded>& seen, size_t count) : mSeen(seen), mCount(count) {}
    // The vector is held by reference, so each query sees the current number of recorded items.
    bool shouldCancel() const override { return mSeen.size() >= mCount; }

private:
    const std::vector<Recorded>& mSeen;
    size_t mCount;
};

TEST_F(WalkTest, CancellationStopsTheWalk) {
    CancelAfter afterThree(seen, 3);
    visitItem<const ItemInterface>(*root, visitor, &afterThree);
    // The query comes before each callback, so the limit of 3 stops the walk after root, groupA
    // and leafA. With a limit of 0 not even the root is reported.
    EXPECT_EQ(3u, seen.size());
    // Stopping in the middle of groupA must still remove the matrices pushed on the way down.
    EXPECT_EQ(1u, visitor.transformStack.size());

    seen.clear();
    CancelAfter before(seen, 0);
    visitItem<const ItemInterface>(*root, visitor, &before);
    EXPECT_TRUE(seen.empty());
}

TEST_F(WalkTest, MissingCallbackThrows) {
    visitor.callback = nullptr;
    EXPECT_THROW(visitItem<const ItemInterface>(*root, visitor, nullptr), std::bad_function_call);
}

}  // namespace
