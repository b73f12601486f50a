#pragma once
// A small pack for the migration tests: "staticfiles/data.pg" (brotli) with the build-properties
// row ("buildversion", 10.0 unless told, empty "migrationhistory") and a table of one escaped row, the test
// plug-ins' "staticfiles/testversions.txt", "readme.txt" outside staticfiles/, and the given extra
// files (path in the pack to bytes; they replace those of the same path).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "zelvorix/tqZelvorix.h"

namespace kxtest {

class NeverCancel : public kx::kxCancelInterfaceReadOnly {
public:
    bool shouldCancel() const override { return false; }
};

// Writes the pack at packPath (file version 4) from a content folder made beside it.
inline void WriteMigrationTestPack(const std::string& packPath, const std::string& versions,
                                   const std::string& passphrase, const std::string& buildVersion = "10.0",
                                   const std::map<std::string, std::string>& extraFiles = {}) {
    namespace fs = std::filesystem;
    const fs::path content = packPath + "_content";
    fs::create_directories(content / "staticfiles");
    std::ofstream(content / "staticfiles/testversions.txt") << versions;
    std::ofstream(content / "readme.txt") << "kept as it is\n";
    {
        kx::kxIoDeviceFileStream out((content / "staticfiles/data.pg").string(), kx::kxIoDevice::Write, true);
        kx::pg::kxPostgreDump dump;
        EXPECT_TRUE(dump.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &out));
        auto* properties = dump.dumpFromMemoryTableBegin(
            "Skimwave", "BuildProperties", {{"id", kx::pg::PgInt32}, {"jsondata", kx::pg::PgJson}}, "", "");
        *properties << kx::pg::pgStreamTupleBegin << int32_t(1)
                    << "{\"buildversion\": \"" + buildVersion + "\", \"migrationhistory\": []}"
                    << kx::pg::pgStreamTupleEnd;
        EXPECT_TRUE(dump.dumpFromMemoryTableEnd(properties));
        auto* docs = dump.dumpFromMemoryTableBegin("Skimwave", "docs", {{"doc", kx::pg::PgText}}, "", "");
        *docs << kx::pg::pgStreamTupleBegin << "tab\tand \\ backslash" << kx::pg::pgStreamTupleEnd;
        EXPECT_TRUE(dump.dumpFromMemoryTableEnd(docs));
        EXPECT_TRUE(dump.dumpFromMemoryEnd()) << dump.getErrorText();
        EXPECT_TRUE(out.close());
    }
    for (const auto& [name, bytes] : extraFiles) {
        fs::create_directories((content / name).parent_path());
        std::ofstream(content / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    kx::kxVariant::kxVariantMapImpl header, info;
    header["buildid"] = kx::kxVariant(std::string("b-1"));
    header["buildversion"] = kx::kxVariant(buildVersion);
    std::string error;
    EXPECT_TRUE(tq::zelvorix::WritePackFromFolderUtf8(content.string(), header, info, passphrase, packPath, 4,
                                                      error, NeverCancel()))
        << error;
    fs::remove_all(content);
}

}  // namespace kxtest
