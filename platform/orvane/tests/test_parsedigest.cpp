#include <gtest/gtest.h>

#include "orvane/tqParseDigestHeader.h"

namespace {

using Digests = std::map<std::string, std::string>;

TEST(ParseDigestHeader, ReadsEveryEntryOfEveryValue) {
    struct Case {
        std::vector<std::string> values;
        Digests expected;
    } cases[] = {
        {{}, {}},
        {{""}, {}},
        {{"md5=AAA=,sha256=BB=="}, {{"md5", "AAA="}, {"sha256", "BB=="}}},
        {{" MD5 = x , SHA256=y "}, {{"md5", "x"}, {"sha256", "y"}}},
        {{"md5=a", "sha256=b"}, {{"md5", "a"}, {"sha256", "b"}}},
        {{"md5=a,md5=b"}, {{"md5", "b"}}},
        {{"md5,=x,,sha256="}, {{"sha256", ""}}},
        {{"unixsum=1=2"}, {{"unixsum", "1=2"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tq::ParseDigestHeader(c.values), c.expected) << (c.values.empty() ? "" : c.values[0]);
    }
}

}  // namespace
