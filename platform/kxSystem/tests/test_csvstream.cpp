/*
 * Checks the exact text of a CSV row: text cells are quoted, inner quotes doubled, and a possible
 * formula start gets an apostrophe.
 */
#include <gtest/gtest.h>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxCsvStream.h"

TEST(kxCsvStream, QuotesEveryTextCellAndDefusesFormulas) {
    struct Case {
        std::string cell;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},        {"a;b", "\"a;b\""},    {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=1+1", "\"'=1+1\""},         {"+cmd", "\"'+cmd\""}, {"-2", "\"'-2\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""}, {"\tx", "\"'\tx\""},   {"", "\"\""}};
    for (const Case& c : cases) {
        std::string written;
        kx::kxIoDeviceByteContainer<std::string> device(written);
        {
            kx::kxCsvStream csv(device, ';', '"', "\r\n");
            csv.writeCell(c.cell);
            // A number stays bare, while the text cell -2 is quoted and prefixed.
            csv << -5L;
            csv.endRow();
        }
        EXPECT_EQ(written, c.written + ";-5\r\n") << c.cell;
    }
}
