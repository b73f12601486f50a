#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxStringUtils.h"

namespace {

using kx::AsciiTableBuilder;

std::vector<std::string> cellTexts(const AsciiTableBuilder& table, size_t row) {
    std::vector<std::string> texts;
    for (const AsciiTableBuilder::CellContent& cell : table.getRow(row)) texts.push_back(cell.getText());
    return texts;
}

TEST(AsciiTableCells, EachInsertionAppendsOneCellAsADefaultStreamWritesIt) {
    const char* nullText = nullptr;
    const char* text = "abc";
    const std::string name = "operation";
    AsciiTableBuilder table("t");
    table << 2.5 << 100.0 << 123456.0 << 1234567.0 << 0.00001 << 1234567.89 << 3.0 << 0.1;
    table << -42L << std::numeric_limits<unsigned long>::max() << 7u;
    table << name << text << nullText << ""
          << "x"
          << "twelve chars";
    table << AsciiTableBuilder::EndOfRow;

    ASSERT_EQ(table.getRowCount(), 1u);
    const std::vector<std::string> expected = {
        "2.5", "100",         "123456", "1.23457e+06",          "1e-05", "1.23457e+06",
        "3",   "0.1",         "-42",    "18446744073709551615", "7",     "operation",
        "abc",
        "",  // null C string: an empty cell, not an error
        "",  // empty literal
        "x",   "twelve chars"};
    EXPECT_EQ(cellTexts(table, 0), expected);
}

TEST(AsciiTableCells, NullAndEmptyCellsKeepTheFollowingColumns) {
    const char* nullText = nullptr;
    AsciiTableBuilder table;
    table << "a" << nullText << ""
          << "d";
    EXPECT_EQ(cellTexts(table, 0), (std::vector<std::string>{"a", "", "", "d"}));
}

TEST(AsciiTableRows, OpenRowCountsOnceItHoldsACell) {
    AsciiTableBuilder table("t");
    EXPECT_EQ(table.getRowCount(), 0u);
    table << 1L << 2L << 3L << 4L << 5L;
    EXPECT_EQ(table.getRowCount(), 1u);
    EXPECT_EQ(table.getRow(0).size(), 5u);
    table << AsciiTableBuilder::EndOfRow;
    EXPECT_EQ(table.getRowCount(), 1u);
    table << AsciiTableBuilder::EndOfRow;  // an empty closed row still counts
    EXPECT_EQ(table.getRowCount(), 2u);
    table << "x";
    EXPECT_EQ(table.getRowCount(), 3u);

    table.resetTableBuilder();
    EXPECT_EQ(table.getRowCount(), 0u);
    EXPECT_EQ(table.getTitle(), "t");
    table << "y";
    EXPECT_EQ(cellTexts(table, 0), (std::vector<std::string>{"y"}));
}

TEST(AsciiTableRows, FuseMarksTheLastCellOfTheOpenRow) {
    AsciiTableBuilder table;
    table << AsciiTableBuilder::FuseWithNextCell;  // nothing to fuse yet
    EXPECT_EQ(table.getRowCount(), 0u);
    table << "a" << AsciiTableBuilder::FuseWithNextCell << "b";
    ASSERT_EQ(table.getRow(0).size(), 2u);
    EXPECT_TRUE(table.getRow(0)[0].isFusedWithNext());
    EXPECT_FALSE(table.getRow(0)[1].isFusedWithNext());
}

TEST(AsciiTableText, BorderedTableWithTitleAndHeader) {
    AsciiTableBuilder table("timings");
    table << "operation"
          << "sum"
          << "percentage" << AsciiTableBuilder::EndOfRow;
    table << "load" << kx::kxStringUtils::humanizeDuration<long>(1500, 1, false)
          << kx::kxStringUtils::humanizeNumberPercent<double>(0.5, 3, 1) << AsciiTableBuilder::EndOfRow;
    table << "save"
          << "2m" << AsciiTableBuilder::EndOfRow;  // short row
    const std::string golden =
        "+-----------------------------------+\n"
        "| timings                           |\n"
        "+-----------+----------+------------+\n"
        "| operation | sum      | percentage |\n"
        "+-----------+----------+------------+\n"
        "| load      | 1s 500ms | 50%        |\n"
        "| save      | 2m       |            |\n"
        "+-----------+----------+------------+\n";
    EXPECT_EQ(table.toString(), golden);
}

TEST(AsciiTableText, FusedCellsAndLongTitleWidenTheLastColumnTheyCover) {
    AsciiTableBuilder table("a rather long title");
    table << "n"
          << "v" << AsciiTableBuilder::EndOfRow;
    table << "total over all" << AsciiTableBuilder::FuseWithNextCell << "" << AsciiTableBuilder::EndOfRow;
    table << "1"
          << "2\xC2\xB5" << AsciiTableBuilder::EndOfRow;  // the micro sign is one character wide
    const std::string golden =
        "+---------------------+\n"
        "| a rather long title |\n"
        "+---+-----------------+\n"
        "| n | v               |\n"
        "+---+-----------------+\n"
        "| total over all      |\n"
        "| 1 | 2\xC2\xB5              |\n"
        "+---+-----------------+\n";
    EXPECT_EQ(table.toString(), golden);
}

TEST(AsciiTableText, SingleRowNoTitleAndEmptyTables) {
    AsciiTableBuilder table;
    EXPECT_EQ(table.toString(), "");
    table.setTitle("only");
    EXPECT_EQ(table.toString(), "+------+\n| only |\n+------+\n");
    table.setTitle("");
    table << "a"
          << ""
          << "ccc";
    EXPECT_EQ(table.toString(),
              "+---+--+-----+\n"
              "| a |  | ccc |\n"
              "+---+--+-----+\n");
}

}  // namespace
