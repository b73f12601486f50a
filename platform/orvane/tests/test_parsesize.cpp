#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/tqParseSize.h"

namespace {

TEST(ParseSize, Table) {
    struct Case {
        std::vector<std::string> values;
        bool ok;
        uint64_t bytes;
        const char* error;
    };
    const Case cases[] = {
        {{"1024"}, true, 1024, ""},
        {{" 64 KiB "}, true, 65536, ""},
        {{"3M"}, true, 3u << 20, ""},
        {{"2gb"}, true, uint64_t(2) << 30, ""},
        {{"12B"}, true, 12, ""},
        {{"0"}, true, 0, ""},
        {{}, false, 0, "missing size"},
        {{"1", "2"}, false, 0, "several size values"},
        {{""}, false, 0, "invalid size ''"},
        {{"-1"}, false, 0, "invalid size '-1'"},
        {{"12 apples"}, false, 0, "invalid size '12 apples'"},
        {{"0x10"}, false, 0, "invalid size '0x10'"},
        {{"18446744073709551616"}, false, 0, "size out of range '18446744073709551616'"},
        {{"17179869184T"}, false, 0, "size out of range '17179869184T'"},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        std::string error;
        EXPECT_EQ(tq::ParseSize(c.values, bytes, error), c.ok) << (c.values.empty() ? "" : c.values[0]);
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

}  // namespace
