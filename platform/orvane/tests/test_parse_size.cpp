#include <gtest/gtest.h>

#include "orvane/tqParseSize.h"

namespace {

TEST(ParseSize, OneDecimalValue) {
    const struct {
        std::vector<std::string> values;
        bool ok;
        uint64_t size;
    } cases[] = {{{"0"}, true, 0},
                 {{" 42 "}, true, 42},
                 {{"9999999999999999999"}, true, 9999999999999999999u},
                 {{"12345678901234567890"}, false, 0},
                 {{"-1"}, false, 0},
                 {{"1e3"}, false, 0},
                 {{""}, false, 0},
                 {{"1", "2"}, false, 0},
                 {{}, false, 0}};
    for (const auto& c : cases) {
        uint64_t size = 7;
        std::string error;
        EXPECT_EQ(tq::ParseSize(&c.values, size, error), c.ok) << (c.values.empty() ? "" : c.values[0]);
        EXPECT_EQ(size, c.ok ? c.size : 7u);
    }
    uint64_t size = 0;
    std::string error;
    EXPECT_FALSE(tq::ParseSize(nullptr, size, error));
    EXPECT_EQ(error, "missing size");
}

}  // namespace
