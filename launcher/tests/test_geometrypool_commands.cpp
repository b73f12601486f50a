// The geometry-pool dump and restore commands as a user runs them, against the directory double: the
// dump file checked by a parser of its own (check_pool_dump.py), the dump stream's faults, the restore
// into a second pool (sorted batches of 1000, the blob list, extraction), the dump files it refuses and
// its cancellation.
#include <algorithm>
#include <thread>
#include <vector>

#include "DirectoryLauncherFixture.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/WaitFor.h"

namespace {

using kxtest::contains;
using kxtest::readFile;
using kxtest::Result;
using kxtest::writeFile;
using Map = kx::kxVariant::kxVariantMapImpl;

// The pool that is dumped; restores go to the second one, which the tests let the restore create.
const std::string kPool = "geom_091d232caeae2c0d2e4e63b031534c5b";
const std::string kTarget = "geom_a000000000000000000000000000000b";

// Builds the source pool as plain files in the double's state folder, dumps it with the command,
// then restores it into another pool. Results are read from the files the double stores and from
// its request log.
class GeometryPoolCommands : public kxtest::DirectoryLauncher {
protected:
    void SetUp() override {
        DirectoryLauncher::SetUp();
        // work comes from the base class, so its SetUp has to run first.
        dump = work + "/pool.dump";
    }

    std::string pool(const std::string& id) const { return directory->stateDir() + "/geometrypool/" + id; }
    void addConvResult(const std::string& key, const std::string& body) {
        kx::kxDirUtils::MkpathUtf8(pool(kPool) + "/convresults/" + key);
        writeFile(pool(kPool) + "/convresults/" + key + "/convresult.bin", body);
    }
    // Bytes of the source model's two files, distinct per id.
    static std::string dataOf(const std::string& id, const char* kind) {
        std::string bytes = std::string(kind) + ":" + id + ":";
        // For the id "ab" this adds 42 bytes: 2, 33, 64 and so on. Ids of equal length get the
        // same pattern, so the prefix with the kind and the id is what tells their files apart.
        for (size_t i = 0; i < 40 + id.size() % 7; ++i) bytes.push_back(char((i * 31 + id.size()) & 0xff));
        return bytes;
    }
    void addSourceModel(const std::string& id) {
        const std::string folder = pool(kPool) + "/sourcemodels/" + id;
        kx::kxDirUtils::MkpathUtf8(folder);
        writeFile(folder + "/sourcemodeldata.bin", dataOf(id, "sm"));
        writeFile(folder + "/generationdata.bin", dataOf(id, "gd"));
    }
    void setDumpOptions(const std::string& json) { writeFile(pool(kPool) + "/dumpoptions.json", json); }
    // Compares the dump file with the pool's folder. ids is put on the command line unquoted, so
    // names separated by spaces arrive as separate arguments.
    std::string checkDump(const std::string& ids = std::string()) {
        return kxtest::shellOutput("python3 " KX_CHECK_POOL_DUMP " '" + dump + "' '" + pool(kPool) + "' " +
                                   ids);
    }
    Result dumpPool() {
        // A pool without content still needs its folder, or the double would not know it and the
        // dump would fail with 249.
        kx::kxDirUtils::MkpathUtf8(pool(kPool));
        return run({"generator", "geometrypool", "dump", dump, kPool, "nick"});
    }
    Result restore(const std::vector<std::string>& extra = {}, const std::string& file = std::string()) {
        std::vector<std::string> args{"generator", "geometrypool", "restore", file.empty() ? dump : file,
                                      kTarget,     "nick"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    // Per upload request to the target pool, the file names of its "sourcemodeldata" parts.
    std::vector<std::vector<std::string>> uploads(const std::string& target = kTarget) const {
        std::vector<std::vector<std::string>> result;
        for (const std::string& line : directory->requestLog()) {
            if (!contains(line, "/geometrypool/" + target + "/convresult")) continue;
            const Map entry = kxtest::parseJsonMap(line);
            std::vector<std::string> names;
            // A request whose parts are not a list still adds an entry, an empty one, so the
            // result has one entry per upload request.
            if (const auto* parts = entry.at("parts").toList()) {
                for (const kx::kxVariant& part : *parts) {
                    if (part.toMap()->at("name").toString() == "sourcemodeldata") {
                        names.push_back(part.toMap()->at("filename").toString());
                    }
                }
            }
            result.push_back(names);
        }
        return result;
    }

    std::string dump;
};

TEST_F(GeometryPoolCommands, DumpHoldsEveryConvresultAndSourceModel) {
    addConvResult("k1", "{\"infos\":{\"convresultdescriptor\":\"k1\"}}");
    addConvResult("k2", "{\"docs\":[]}");
    // 7919 and 2500 have no common factor, so the loop meets all 2500 remainders once, in
    // scattered order: 100000, 100419, 100838. The ids are distinct, and with six digits each
    // their text order is their number order.
    for (int i = 0; i < 2500; ++i) addSourceModel("sm" + std::to_string(100000 + i * 7919 % 2500));
    const Result r = dumpPool();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(
        contains(r.out + r.err, "Geometrypool dump done. Retrieved 2 convresults and 2500 sourcemodels"))
        << r.out << r.err;
    EXPECT_EQ(checkDump(), "OK 2 2500\n");
}

TEST_F(GeometryPoolCommands, EmptyPoolGivesThirtySixBytes) {
    const Result r = dumpPool();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // What is left without records, the last 16 bytes being the MD5 digest.
    EXPECT_EQ(readFile(dump).size(), 36u);
    EXPECT_EQ(checkDump(), "OK 0 0\n");
}

TEST_F(GeometryPoolCommands, RefusedStreamsLeaveNoFile) {
    addConvResult("k1", "{}");
    addSourceModel("m1");
    addSourceModel("m2");
    // Each case spoils the stream in one way, through the options or through an HTTP fault, and
    // must end in 249 with the message given.
    struct Case {
        std::string options;  // dumpoptions.json
        std::string faults;   // faults.json
        std::string message;
    } cases[] = {
        {"{\"lengthdelta\": 1}", "[]", "delta=1"},
        {"{\"lengthdelta\": -1}", "[]", "delta=-1"},
        {"{\"nodigest\": true}", "[]", "Fail to retrieve digests sourcemodeldata->m1"},
        {"{\"halfrecord\": true}", "[]", "Stream inconsistency"},
        {"{\"othername\": true}", "[]", "Stream inconsistency"},
        {"{\"error\": {\"ok\": false}}", "[]", "Geometry pool dump stream is incomplete, got an api error"},
        {"{\"extrapart\": \"info\"}", "[]", "Unexpected part info"},
        {"{\"noend\": true}", "[]", "Received a partial stream !"},
        {"{}", "[{\"path\": \"/dump\", \"truncate\": 300}]", "Fail to retrieve geometrypool content "},
        {"{}", "[{\"path\": \"/dump\", \"status\": 500}]", "Fail to retrieve geometrypool content "},
    };
    for (const Case& c : cases) {
        // Options and faults are both set each time, so nothing carries over from the case before.
        setDumpOptions(c.options);
        directory->setFaults(c.faults);
        const Result r = dumpPool();
        EXPECT_EQ(r.exitCode, 249) << c.options << c.faults << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.message)) << c.options << c.faults << "\n" << r.out << r.err;
        // A partial dump must not stay behind, where it could be taken for a good one.
        EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(dump)) << c.options << c.faults;
    }
    directory->clearFaults();
    // An error part that says ok is no failure; the dump is complete and kept.
    setDumpOptions("{\"error\": {\"ok\": true}}");
    EXPECT_EQ(dumpPool().exitCode, 0);
    EXPECT_EQ(checkDump(), "OK 1 2\n");
    const Result unknown = run({"generator", "geometrypool", "dump", work + "/sub/x.dump", kPool, "unknown"});
    EXPECT_EQ(unknown.exitCode, 232);
    // The credential is checked before the output's folder is created; restore does it the other
    // way round.
    EXPECT_FALSE(kx::kxDirUtils::DirExistsUtf8(work + "/sub"));
    const Result missingPool = run({"generator", "geometrypool", "dump", dump, kTarget, "nick"});
    EXPECT_EQ(missingPool.exitCode, 249);
    // The good dump written above to the same path is gone too: a failed dump leaves no older file
    // in its place.
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(dump));
}

TEST_F(GeometryPoolCommands, RestoreUploadsSortedBatchesOfAThousand) {
    addConvResult("k1", "{\"a\":1}");
    addConvResult("k2", "{\"b\":2}");
    std::vector<std::string> ids;
    for (int i = 0; i < 2500; ++i) ids.push_back("sm" + std::to_string(100000 + i * 7919 % 2500));
    for (const std::string& id : ids) addSourceModel(id);
    // Served out of order: the restore sorts.
    std::string order;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) order += (order.empty() ? "\"" : ",\"") + *it + "\"";
    setDumpOptions("{\"order\": [" + order + "]}");
    ASSERT_EQ(dumpPool().exitCode, 0);

    // One worker uploads the batches one after the other, so they can be compared by position
    // below.
    const Result r = restore({"-w", "1", "--check-integrity", "-o", work + "/extracted"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Dump integrity checked"));
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(pool(kTarget) + "/created"));
    // The extracted files are numbered from 0, not named after the keys k1 and k2.
    EXPECT_EQ(readFile(work + "/extracted/0.json"), "{\"a\":1}");
    EXPECT_EQ(readFile(work + "/extracted/1.json"), "{\"b\":2}");

    std::sort(ids.begin(), ids.end());
    const auto batches = uploads();
    // 2500 ids in batches of 1000 make 1000, 1000 and 500.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0], std::vector<std::string>(ids.begin(), ids.begin() + 1000));
    EXPECT_EQ(batches[1], std::vector<std::string>(ids.begin() + 1000, ids.begin() + 2000));
    EXPECT_EQ(batches[2], std::vector<std::string>(ids.begin() + 2000, ids.end()));
    for (const std::string& id : ids) {
        const std::string folder = pool(kTarget) + "/sourcemodels/" + id;
        // ASSERT stops at the first bad file instead of reporting up to 2500.
        ASSERT_EQ(readFile(folder + "/sourcemodeldata.bin"), dataOf(id, "sm")) << id;
        ASSERT_EQ(readFile(folder + "/generationdata.bin"), dataOf(id, "gd")) << id;
    }
    // Each batch's blob list: the record version, then the batch's count.
    const std::string lists = kxtest::shellOutput(
        "python3 -c \"import glob,struct,sys,zlib\n"
        "print(sorted(struct.unpack_from('<II', zlib.decompress(open(p,'rb').read())) for p in glob.glob('" +
        pool(kTarget) + "/convresults/*/sourcemodellist.bin')))\"");
    // Each pair is two little-endian 32-bit numbers from the start of the decompressed list.
    // Sorting puts the last, short batch first.
    EXPECT_EQ(lists, "[(1, 500), (1, 1000), (1, 1000)]\n");

    // Three workers: the same batches, in any order.
    const std::string other = "geom_c000000000000000000000000000000d";
    const Result three = run({"generator", "geometrypool", "restore", dump, other, "nick", "-w", "3"});
    ASSERT_EQ(three.exitCode, 0) << three.out << three.err;
    auto parallel = uploads(other);
    // Sorting the batches by their names brings back the order of a single worker, since the
    // ranges do not overlap.
    std::sort(parallel.begin(), parallel.end());
    EXPECT_EQ(parallel, batches);
}

TEST_F(GeometryPoolCommands, RestoreSortsNamesByteWise) {
    for (const char* id : {"BA", "aA", "AA1", "AA"}) addSourceModel(id);
    // In bytes, capitals come before small letters and a name before its longer forms, giving AA,
    // AA1, BA, aA. An order that ignores case would put aA before BA.
    setDumpOptions("{\"order\": [\"BA\", \"aA\", \"AA1\", \"AA\"]}");
    ASSERT_EQ(dumpPool().exitCode, 0);
    // The dump keeps the order in which the double served the names; the sorting is the restore's.
    EXPECT_EQ(checkDump("BA aA AA1 AA"), "OK 0 4\n");
    const Result r = restore();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(uploads(), (std::vector<std::vector<std::string>>{{"AA", "AA1", "BA", "aA"}}));
}

// Ids that are no source-model ids (they would become part file names and folders of the directory):
// the dump is refused before the pool is created or anything is uploaded. Each dump comes from the
// dump of a sound pool whose placeholder id is overwritten in place, its digest written anew.
TEST_F(GeometryPoolCommands, RestoreRefusesIdsOutsideTheIdFormBeforeTouchingThePool) {
    // Besides paths, dots and blanks there is "AAAAA", which differs from the accepted "AA" in
    // length alone, and "ab==", which ends in padding characters.
    const std::vector<std::string> crafted{
        "../../pool-escaped", "a/../../b", "..", "sm.1", "a b", "AAAAA", "ab=="};
    for (const std::string& id : crafted) {
        SCOPED_TRACE(id);
        // A pool of a placeholder of the crafted id's length and a sound id.
        const std::string placeholder = "P" + std::string(id.size() - 1, 'q');
        // Removes the models of the previous round, so the dump holds just the two added here.
        std::system(("rm -rf '" + pool(kPool) + "/sourcemodels'").c_str());
        addSourceModel(placeholder);
        addSourceModel("okid");
        ASSERT_EQ(dumpPool().exitCode, 0);
        std::string bytes = readFile(dump);
        // The id is a text: its u32 length comes first.
        const std::string field = std::string(1, char(id.size())) + std::string(3, '\0') + placeholder;
        const size_t at = bytes.find(field);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at + 4, id.size(), id);
        const std::string file = work + "/crafted.dump";
        writeFile(file, bytes);
        // Replaces the last 16 bytes by the MD5 of everything before them, so that the integrity
        // check passes and the id is the reason for the refusal.
        ASSERT_EQ(std::system(("python3 -c \"import hashlib,sys; p=sys.argv[1]; d=open(p,'rb').read()[:-16]; "
                               "open(p,'wb').write(d+hashlib.md5(d).digest())\" '" +
                               file + "'")
                                  .c_str()),
                  0);
        // From here on the log holds what the restore sends, which must be nothing.
        directory->clearRequestLog();
        const Result r = restore({"--check-integrity"}, file);
        EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, "th source model: not a source-model id")) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, "Dump integrity checked")) << r.out << r.err;
        for (const std::string& line : directory->requestLog()) ADD_FAILURE() << "request sent: " << line;
        EXPECT_FALSE(kx::kxDirUtils::DirExistsUtf8(pool(kTarget))) << "the pool was touched";
        // Where "../../pool-escaped" leads from the target's sourcemodels folder.
        EXPECT_FALSE(kx::kxDirUtils::DirExistsUtf8(directory->stateDir() + "/geometrypool/pool-escaped"));
    }
    // The last sound dump (placeholder "Pqqq" and "okid") restores.
    const Result r = restore();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(uploads(), (std::vector<std::vector<std::string>>{{"Pqqq", "okid"}}));
}

TEST_F(GeometryPoolCommands, RestoreRefusesBrokenDumps) {
    addSourceModel("ab");
    addSourceModel("cd");
    ASSERT_EQ(dumpPool().exitCode, 0);
    const std::string good = readFile(dump);
    // Offsets into the sound dump: the first character of the first digest, and below it the first
    // model's name. They hold for each variant, as each starts from a fresh copy.
    const size_t digestAt = good.find("md5=") + 4;
    const size_t nameAt = good.find("ab");
    // Writes a changed copy under work and returns its path; the sound dump stays untouched.
    auto variant = [&](const std::string& name, const std::function<void(std::string&)>& change) {
        std::string bytes = good;
        change(bytes);
        writeFile(work + "/" + name, bytes);
        return work + "/" + name;
    };
    // The flipped bit and the changed digest byte are run with --check-integrity, the check that
    // reports them. An empty file reads as version 0. The name cases and notbase64 break a single
    // field, while wrongdigest puts in another valid base64 letter: it parses, and the failure
    // comes at the upload.
    struct Case {
        std::string file;
        std::vector<std::string> extra;
        int code;
        std::string message;
    } cases[] = {
        {variant("v2", [](std::string& b) { b[0] = 2; }), {}, 249, "Invalid dump version got 2 expected 1"},
        {variant("empty", [](std::string& b) { b.clear(); }),
         {},
         249,
         "Invalid dump version got 0 expected 1"},
        {variant("short", [](std::string& b) { b.resize(31); }), {}, 249, "Fail to move to sizes and hash"},
        {variant("flipped", [](std::string& b) { b[20] ^= 1; }),
         {"--check-integrity"},
         249,
         "Hash mismatch, dump is corrupted"},
        {variant("digest", [](std::string& b) { b[b.size() - 1] ^= 1; }),
         {"--check-integrity"},
         249,
         "Hash mismatch, dump is corrupted"},
        {variant("hugecount", [](std::string& b) { b[b.size() - 20] = 1; }), {}, 249, "Invalid dump counts "},
        {variant("crlf", [&](std::string& b) { b.replace(nameAt, 2, "\r\n"); }),
         {},
         249,
         "Invalid name of the 0th source model"},
        {variant("quote", [&](std::string& b) { b.replace(nameAt, 1, "\""); }),
         {},
         249,
         "Invalid name of the 0th source model"},
        {variant("notbase64", [&](std::string& b) { b[digestAt] = '!'; }),
         {},
         249,
         "Invalid digests of the source model ab"},
        {variant("cut", [](std::string& b) { b.erase(40, 8); }),
         {},
         249,
         "Error while reading 0th source model"},
        {variant("wrongdigest", [&](std::string& b) { b[digestAt] = b[digestAt] == 'A' ? 'B' : 'A'; }),
         {},
         249,
         "Error uploading conversion results, received : "},
        {work + "/missing.dump", {}, 236, "missing.dump"},
    };
    for (const Case& c : cases) {
        const Result r = restore(c.extra, c.file);
        EXPECT_EQ(r.exitCode, c.code) << c.file << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.message)) << c.file << "\n" << r.out << r.err;
    }
    // A refused upload row is followed by the failure of its range.
    const Result refused = restore({}, work + "/wrongdigest");
    EXPECT_TRUE(contains(refused.out + refused.err, "Error uploading conversion results : ")) << refused.err;
    // The output folder comes before the credentials.
    const Result unknown =
        run({"generator", "geometrypool", "restore", dump, kTarget, "unknown", "-o", work + "/o"});
    EXPECT_EQ(unknown.exitCode, 232);
    EXPECT_TRUE(kx::kxDirUtils::DirExistsUtf8(work + "/o"));

    directory->setFaults("[{\"method\": \"PUT\", \"path\": \"/api/geometrypool/\", \"status\": 500}]");
    Result r = restore();
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.out + r.err, "Fail to create geometry pool ")) << r.out << r.err;
    // Replaces the first fault, so the pool is created and the upload is what fails.
    directory->setFaults("[{\"path\": \"/convresult\", \"status\": 500}]");
    r = restore();
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.out + r.err, "Error uploading conversion results : ")) << r.out << r.err;
}

TEST_F(GeometryPoolCommands, ExtractionNeedsFilesItCanOpen) {
    addConvResult("k1", "{\"a\":1}");
    ASSERT_EQ(dumpPool().exitCode, 0);
    kx::kxDirUtils::MkpathUtf8(work + "/out/0.json");  // a folder where the file should go
    const Result r = restore({"-o", work + "/out"});
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.out + r.err, "Fail to open output file " + work + "/out/0.json"))
        << r.out << r.err;
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(pool(kTarget) + "/created"))
        << "nothing is created after a failure";
}

TEST_F(GeometryPoolCommands, CancelDuringTheUploadGivesTwoHundredFifty) {
    addSourceModel("ab");
    ASSERT_EQ(dumpPool().exitCode, 0);
    // The delay keeps the upload request open, so the signal arrives during it.
    directory->setFaults("[{\"path\": \"/convresult\", \"delay\": 30}]");
    const std::string out = root + "/restore.out";
    const pid_t pid = start({"generator", "geometrypool", "restore", dump, kTarget, "nick"}, out);
    // The pool is created just before the upload starts.
    ASSERT_TRUE(
        kxtest::waitFor([&] { return kx::kxDirUtils::FileExistsUtf8(pool(kTarget) + "/created"); }, 20000))
        << readFile(out);
    // The file shows that the pool exists, not that the upload runs; the pause lets the upload
    // begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(finish(pid, SIGINT), 250) << readFile(out);
    // A request broken off by the cancellation must not be reported as a failed upload.
    EXPECT_FALSE(contains(readFile(out), "Error uploading")) << readFile(out);
}

}  // namespace
