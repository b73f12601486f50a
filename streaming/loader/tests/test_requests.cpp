// Loader requests: the scheduling fields of each type and the relation table.
#include <gtest/gtest.h>

#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "streaming/loader/zqLoaderRequest.h"

namespace {

using zqLoader::Request;

TEST(LoaderRequest, SchedulingFieldsByType) {
    struct Case {
        Request::Type type;
        int32_t orderingKey;
        uint32_t word0;
        uint32_t word1;
    };
    // Each row gives the type, its ordering key and its two scheduling words. The constructor
    // derives them from the type alone, as the id is 7 throughout.
    const Case cases[] = {{Request::LOAD, 0, 1, 1},
                          {Request::UNLOAD, 1026, 0, 2},
                          {Request::LOADER_INITIALIZED, 1027, 0, 0},
                          {Request::PROCESSED_VISIBILITY, -1024, 0, 1},
                          {Request::DYNAMIC_GEOMETRY_UPDATE, 1024, 1, 1},
                          {Request::MATRIX_UPDATE_BATCH, 1025, 0, 0}};
    for (const Case& c : cases) {
        Request request(nullptr, nullptr, 7, c.type, nullptr, nullptr);
        EXPECT_EQ(request.orderingKey, c.orderingKey) << int(c.type);
        EXPECT_EQ(request.schedulingWords.words[0], c.word0) << int(c.type);
        EXPECT_EQ(request.schedulingWords.words[1], c.word1) << int(c.type);
        EXPECT_EQ(request.resourceId, 7u);
        if (c.type == Request::UNLOAD) {
            // For an UNLOAD just the upper bound is fixed; the other types start at exactly 0.
            EXPECT_LE(request.priority, 0.0f);
        } else {
            EXPECT_EQ(request.priority, 0.0f);
        }
    }
    // The id is sign-extended into the 64-bit resource identifier.
    EXPECT_EQ(Request(nullptr, nullptr, -1, Request::LOAD, nullptr, nullptr).resourceId, ~uint64_t(0));
}

TEST(LoaderRequest, RelationTable) {
    // Rows: this request's type, columns: the other's (LOAD .. DYNAMIC_GEOMETRY_UPDATE).
    const int expected[5][5] = {
        {8, 1, 8, 8, 8}, {1, 8, 8, 8, 8}, {8, 8, 2, 8, 8}, {8, 8, 8, 2, 8}, {8, 8, 8, 8, 2}};
    for (int t = 0; t < 5; ++t) {
        for (int u = 0; u < 5; ++u) {
            // The loop numbers are cast to Type, so the table depends on the enumerators keeping
            // the values 0 to 4 in this order.
            Request self(nullptr, nullptr, 3, Request::Type(t), nullptr, nullptr);
            Request other(nullptr, nullptr, 3, Request::Type(u), nullptr, nullptr);
            EXPECT_EQ(self.getRelationWith(&other), expected[t][u]) << t << " with " << u;
        }
    }
    Request load(nullptr, nullptr, 3, Request::LOAD, nullptr, nullptr);
    // An object of the base class is not a loader request; it must get the same answer as a null
    // pointer.
    kx::kxRequestInterface foreign(nullptr, {});
    EXPECT_EQ(load.getRelationWith(&foreign), 8);
    EXPECT_EQ(load.getRelationWith(nullptr), 8);
}

TEST(LoaderRequest, CancelSetsItsOwnFlag) {
    Request request(nullptr, nullptr, 1, Request::LOAD, nullptr, nullptr);
    // Read before and after cancel(), so the change can come only from that call.
    EXPECT_FALSE(request.getCancelInterface().shouldCancel());
    request.cancel();
    EXPECT_TRUE(request.getCancelInterface().shouldCancel());
}

}  // namespace
