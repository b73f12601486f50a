#include <gtest/gtest.h>

#include "esTransfer.h"

namespace {

using tq::pgFdwElaticSearch::escapeUrlComponent;
using tq::pgFdwElaticSearch::urlForMessages;

TEST(TransferHelpers, MessagesCarryNoCredentials) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9200/_all/_search", "http://127.0.0.1:9200/_all/_search"},
        {"https://user:secret@es.example:9200/i/_search", "https://es.example:9200/i/_search"},
        {"http://user@host/x?q=a@b", "http://host/x?q=a@b"},
        {"http://host/path@x", "http://host/path@x"},
        {"http://us@er:pw@host", "http://host"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(urlForMessages(c.url), c.shown) << c.url;
    }
}

TEST(TransferHelpers, ScrollIdsAreEscaped) {
    EXPECT_EQ(escapeUrlComponent("c2Nyb2xs+/=="), "c2Nyb2xs%2B%2F%3D%3D");
    EXPECT_EQ(escapeUrlComponent("a&scroll=1h#x y"), "a%26scroll%3D1h%23x%20y");
    EXPECT_EQ(escapeUrlComponent("plain-id_1.2~"), "plain-id_1.2~");
}

}  // namespace
