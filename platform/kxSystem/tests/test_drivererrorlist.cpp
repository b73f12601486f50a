/*
 * Checks that the driver error list cuts an overlong text to 1024 characters, ending included, and
 * drops its oldest entry once 1024 are held.
 */
#include <gtest/gtest.h>

#include "kxSystem/kxDriverErrorList.h"

namespace {

TEST(DriverErrorList, CutsLongTextsAndDropsOldest) {
    kx::kxDriverErrorList list;
    list.addErrorMessage(std::string(2000, 'x'));
    ASSERT_EQ(list.size(), 1u);
    const std::string stored = list.getErrorMessages().front();
    EXPECT_EQ(stored.size(), 1024u);
    EXPECT_EQ(stored.substr(1020), " ...");
    list.clear();

    list.addErrorMessage(std::string(1024, 'y'));
    EXPECT_EQ(list.getErrorMessages().front().size(), 1024u);
    // The y text plus 1024 more makes 1025 entries, one over the limit, so the y text goes and m1
    // moves to the front.
    for (int i = 1; i <= 1024; ++i) {
        list.addErrorMessage("m" + std::to_string(i));
    }
    EXPECT_EQ(list.size(), 1024u);
    EXPECT_EQ(list.getErrorMessages().front(), "m1");
    EXPECT_EQ(list.getErrorMessages().back(), "m1024");
}

}  // namespace
