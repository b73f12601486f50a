/*
 * Checks the 32-bit hash against known MurmurHash3 values, and the CSV writer by reading back the
 * files it leaves. The writer starts a new file after a set number of rows and repeats the header
 * in each, so the test compares whole files, quotes and line ends included.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kxSystem/kxCsvFileWriter.h"
#include "kxSystem/kxHashHelper.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

TEST(HashHelper, Type7IsMurmur3) {
    // Reference values of MurmurHash3_x86_32 with seed 0.
    EXPECT_EQ(kx::HashHelper::Hash32("", 0), 0u);
    EXPECT_EQ(kx::HashHelper::Hash32("a", 1), 0x3c2569b2u);
    EXPECT_EQ(kx::HashHelper::Hash32("abcd", 4), 0x43ed676au);
    EXPECT_EQ(kx::HashHelper::Hash32("Hello, world!", 13), 0xc0363e43u);
    const kx::HashHelper helper(kx::HashHelper::kHash32);
    uint32_t digest = 0;
    ASSERT_TRUE(helper.computeHash("a", 1, &digest));
    EXPECT_EQ(digest, 0x3c2569b2u);
    EXPECT_EQ(helper.getDigestSize(), 4u);
    // A type number the helper does not know gives an invalid object whose computeHash() fails,
    // rather than an exception.
    const kx::HashHelper unknown(11);
    EXPECT_FALSE(unknown.isValid());
    EXPECT_FALSE(unknown.computeHash("a", 1, &digest));
}

// Binary mode keeps the line ends as written, which the comparisons below depend on.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(CsvFileWriter, SplitsFilesAndRepeatsTheHeader) {
    const kxtest::TempFolder tmp("kx_csvwriter");
    const std::filesystem::path folder = tmp.path();
    {
        // With two rows to a file, five rows give files of two, two and one. Text cells are quoted
        // and numbers are not.
        kx::kxCsvFileWriter writer(folder.string(), "report", 2, ',', '"', "\n", true);
        ASSERT_TRUE(writer.isOpen()) << writer.getLastError();
        writer.setHeaders({"a", "b"});
        for (int i = 0; i < 5; ++i) {
            kx::kxCsvStream& row = writer.getStream();
            row.writeCell("r" + std::to_string(i));
            row << static_cast<long>(i);
            writer.endRow();
        }
        EXPECT_EQ(writer.getRowCount(), 5u);
        // The files are compared after this call, when the last row has been written out.
        EXPECT_TRUE(writer.close());
    }
    EXPECT_EQ(readFile((folder / "report.csv").string()), "\"a\",\"b\"\n\"r0\",0\n\"r1\",1\n");
    EXPECT_EQ(readFile((folder / "report_2.csv").string()), "\"a\",\"b\"\n\"r2\",2\n\"r3\",3\n");
    EXPECT_EQ(readFile((folder / "report_3.csv").string()), "\"a\",\"b\"\n\"r4\",4\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "report_4.csv")) << "no file opened for nothing";
    {
        // The folder does not exist, so the writer never opens. It must still hand out a usable
        // stream and accept a row, and close() then reports the loss.
        kx::kxCsvFileWriter missing((folder / "absent").string(), "x", 0, ',', '"', "\n", true);
        EXPECT_FALSE(missing.isOpen());
        EXPECT_FALSE(missing.getLastError().empty());
        missing.getStream().writeCell("lost");
        missing.endRow();
        EXPECT_FALSE(missing.close());
    }
}

}  // namespace
