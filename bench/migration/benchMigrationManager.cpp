// The migration manager on a current pack grown to a given size, against a plain copy of the same
// work with the tools: the pack layer's unpack and pack, psql restoring data.pg, pg_dump writing it
// back. Both sides run 3 times; the medians and their ratio are printed (goal: 1.1 or less). Exits 1
// when a step fails, 3 when the goal is missed.
//
//   benchMigrationManager <conninfo file> <plug-in folder> <MiB of table text> <work folder>
//
// The plug-in folder holds the core's test plug-ins ("chain"): the pack reports itself current, so
// the manager unpacks, restores, detects, dumps and packs, which is what the copy does.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kxBenchTargets.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "migrationCore/PonderelManager.h"
#include "zelvorix/tqZelvorix.h"

namespace fs = std::filesystem;

namespace {

// Passed to the manager and to the pack calls of the copy, so neither side can end early through
// cancellation and be timed on partial work.
class NeverCancel : public kx::kxCancelInterfaceReadOnly {
public:
    bool shouldCancel() const override { return false; }
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. The list must not be empty; {3,
// 1, 2} gives index 1 of the sorted values, 2, and an even count gives the upper of the two middle
// values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// host, port and user of a libpq keyword/value string.
kx::pg::kxPostgreConnectionParameters parseConnInfo(const std::string& text) {
    kx::pg::kxPostgreConnectionParameters p;
    std::istringstream in(text);
    std::string word;
    // Words are split at white space and at their first '=', so "host=/tmp port=5433 user=bench"
    // fills all three fields. Words without '=' and other keys are skipped, and a repeated key
    // keeps its last value.
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "host") p.host = value;
        if (key == "port") p.port = std::atoi(value.c_str());
        if (key == "user") p.user = value;
    }
    return p;
}

// Builds the source pack in two stages: a folder with the version list and a compressed dump
// written straight from memory, then the pack made from that folder. No database server is needed
// here.
bool writePack(const std::string& content, const std::string& pack, uint64_t textBytes) {
    fs::create_directories(content + "/staticfiles");
    std::ofstream(content + "/staticfiles/testversions.txt") << "TEST_DATA 3.0\nTQ_PROJECT_DB 11.0\n";
    kx::kxIoDeviceFileStream out(content + "/staticfiles/data.pg", kx::kxIoDevice::Write, true);
    kx::pg::kxPostgreDump dump;
    if (!dump.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &out)) return false;
    auto* properties = dump.dumpFromMemoryTableBegin(
        "Skimwave", "BuildProperties", {{"id", kx::pg::PgInt32}, {"jsondata", kx::pg::PgJson}}, "", "");
    *properties << kx::pg::pgStreamTupleBegin << int32_t(1) << std::string("{\"buildversion\": \"11.0\"}")
                << kx::pg::pgStreamTupleEnd;
    dump.dumpFromMemoryTableEnd(properties);
    auto* docs = dump.dumpFromMemoryTableBegin("Skimwave", "docs",
                                               {{"id", kx::pg::PgInt32}, {"doc", kx::pg::PgText}}, "", "");
    std::string row(1024, ' ');
    // A xorshift generator with a fixed start value, so every run with the same size gets the same
    // text. The state must not be zero, or it would stay zero. Each character carries four
    // pseudo-random bits, which keeps the text from compressing to almost nothing.
    uint64_t state = 88172645463325252ull;
    // Only the doc text counts towards the size, in whole rows of 1024 bytes: 1 MiB gives 1024
    // rows, and 0 leaves the table empty.
    for (uint64_t written = 0, id = 0; written < textBytes; written += row.size(), ++id) {
        for (char& c : row) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = "0123456789abcdef"[state & 15];
        }
        *docs << kx::pg::pgStreamTupleBegin << int32_t(id) << row << kx::pg::pgStreamTupleEnd;
    }
    dump.dumpFromMemoryTableEnd(docs);
    // The dump has to be ended and the file closed before the folder is packed, because packing
    // reads data.pg from disk.
    if (!dump.dumpFromMemoryEnd() || !out.close()) return false;
    kx::kxVariant::kxVariantMapImpl header, info;
    header["buildversion"] = kx::kxVariant(std::string("11.0"));
    std::string error;
    if (!tq::zelvorix::WritePackFromFolderUtf8(content, header, info, "bench", pack, 4, error,
                                               NeverCancel())) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <conninfo file> <plug-in folder> <MiB> <work folder>\n", argv[0]);
        return kxbench::kExitUsage;
    }
    std::string conninfo;
    // Only the first line is used. The copy passes it on unchanged to its connection, psql and
    // pg_dump, while the manager gets the parsed fields.
    std::getline(std::ifstream(argv[1]), conninfo);
    const kx::pg::kxPostgreConnectionParameters cluster = parseConnInfo(conninfo);
    const std::string work = fs::absolute(argv[4]).string();
    // Shifting by 20 turns MiB into bytes: 64 becomes 67,108,864. Text that is not a number gives
    // 0.
    const uint64_t bytes = std::strtoull(argv[3], nullptr, 10) << 20;
    // The work folder is emptied here and removed after a successful run, so it must not hold
    // anything worth keeping.
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string pack = work + "/source.zelvorix";
    if (!writePack(work + "/content", pack, bytes)) return 1;
    fs::remove_all(work + "/content");
    std::printf("pack: %.1f MiB (%.0f MiB of table text)\n", double(fs::file_size(pack)) / (1 << 20),
                double(bytes) / (1 << 20));

    auto loader = std::make_shared<tq::migration::ModuleLoader>();
    if (loader->loadModules(argv[2]) == 0) return 1;
    std::vector<double> manager, copy;
    // The two sides take turns within each round, so a slow drift in the machine's speed touches
    // both medians rather than one.
    for (int round = 0; round < 3; ++round) {
        {
            std::unique_ptr<tq::migration::PonderelManager> m(
                loader->createMigrationManager<tq::migration::PonderelManager>(nullptr, nullptr));
            const std::string folder = work + "/manager", destination = work + "/manager.zelvorix";
            fs::create_directories(folder);
            NeverCancel never;
            bool success = false;
            const auto start = std::chrono::steady_clock::now();
            const int code = m->migrateZelvorixAndSave(pack, "bench", folder, cluster, success, 2,
                                                       destination, nullptr, std::string(), false, &never);
            // The time is taken before the folder and the new pack are deleted, as on the copy's
            // side.
            manager.push_back(seconds(start));
            fs::remove_all(folder);
            fs::remove(destination);
            // Success alone is not enough: any code other than AlreadyCurrent would mean the
            // manager did different work from the copy, and the ratio would compare unlike things.
            if (!success || code != tq::migration::PonderelManager::AlreadyCurrent) return 1;
        }
        {
            const std::string folder = work + "/copy", destination = work + "/copy.zelvorix";
            // The process id keeps runs sharing a cluster apart. The name is the same in all three
            // rounds, so each round has to drop the database before the next creates it.
            const std::string db = "bench_copy_" + std::to_string(getpid());
            const std::string target = conninfo + " dbname=" + db;
            kx::pg::kxPgConnection admin;
            const auto start = std::chrono::steady_clock::now();
            kx::kxVariant::kxVariantMapImpl header, info;
            uint32_t version = 0;
            bool accepted = false;
            std::string error;
            // From here ok carries the first failure along: the && chain skips the remaining
            // steps, while the clean-up below still runs.
            bool ok = tq::zelvorix::UnPackBuildFolderUtf8(pack, "bench", folder, nullptr, header, &info,
                                                          &version, &accepted, error, NeverCancel());
            // The connection is opened inside the timed part. PostgreSQL accepts an encoding or
            // locale that differs from the template's only with template0.
            ok = ok && admin.open(conninfo) &&
                 admin.execute("CREATE DATABASE " + db +
                               " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
            const std::string data = folder + "/staticfiles/data.pg";
            // The shell returns the status of the last command in the pipe, psql. Without
            // ON_ERROR_STOP psql would carry on after a failed statement and still exit with 0; -X
            // keeps a user's psqlrc out of the run.
            ok = ok && std::system(("brotli -d -c '" + data + "' | psql -X -q -v ON_ERROR_STOP=1 \"" +
                                    target + "\" > /dev/null")
                                       .c_str()) == 0;
            // Writes over the data.pg just restored, which is possible because the previous
            // command has finished reading it. The packing below then picks up the new dump.
            ok = ok &&
                 std::system(("pg_dump \"" + target + "\" | brotli -q 5 -c > '" + data + "'").c_str()) == 0;
            ok = ok && tq::zelvorix::WritePackFromFolderUtf8(folder, header, info, "bench", destination, 4,
                                                             error, NeverCancel());
            // Runs after a failed step too, so no database stays behind; IF EXISTS covers a round
            // that never got as far as creating it. The drop counts towards the copy's time.
            admin.execute("DROP DATABASE IF EXISTS " + db);
            copy.push_back(seconds(start));
            fs::remove_all(folder);
            fs::remove(destination);
            if (!ok) {
                std::fprintf(stderr, "plain copy failed: %s\n", error.c_str());
                return 1;
            }
        }
    }
    std::printf("manager: %.3f s, plain copy: %.3f s (medians of 3), ratio %.2f\n", median(manager),
                median(copy), median(manager) / median(copy));
    fs::remove_all(work);
    kxbench::Targets targets;
    // Medians of 3.3 s and 3.0 s give 1.10, right at the limit; 3.6 s against 3.0 s gives 1.20 and
    // misses it.
    targets.atMost("manager / plain copy", median(manager) / median(copy), 1.1);
    return targets.exitCode();
}
