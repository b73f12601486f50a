// The pack-file commands as a user runs them, against the directory double: a fixture build is
// dumped into a pack file, inspected, checked and restored into a second directory.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LauncherFixture.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxTestPeer.h"
#include "kxZipFileReader.h"
#include "zelvorix/tqZelvorix.h"

namespace {

using kxtest::contains;
using kxtest::readFile;
using kxtest::Result;
using kxtest::writeFile;

// Both doubles are started with this key, and register_ hands the same one to the launcher.
const std::string kApiKey = "d1rect0ry-key";
// The braces belong to the id: the same digits without them are refused as a wrong buildid in the
// last test.
const std::string kBuild = "{48577a06-4733-4510-a49a-ce2202134617}";
// An unusual word, so that finding it in the output can only mean that the pass phrase was
// printed.
const std::string kPass = "tulipgarden77";

// The build's files in a double's state folder, relative to builds/<build>/, with their content.
const std::vector<std::pair<std::string, std::string>> kBuildFiles{
    {"staticfiles/visiblers.bin.br", std::string(200000, 'v')},
    {"staticfiles/docs/conf.json", "{\"conf\": true}"},
    {"generationreport.zip", "PK-not-really-a-zip"},
    {"generationstats/generation_statistics_json", "{\"stats\": 1}"},
    {"generationstats/generation_statistics_html", "<html>stats</html>"}};

// The single quotes keep the shell from splitting the path or reading the braces of a build id. A
// failed assertion leaves this helper only; the calling test goes on and is marked as failed.
void mkdirs(const std::string& path) { ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0); }

// Two directory doubles stand for two servers: source, known to the launcher as "src", holds the
// fixture build that dump reads, and target, known as "dst", receives what restore sends. Packs
// and other files go to the work folder, and the static helpers make damaged or odd packs that the
// dump command would not write.
class ZelvorixCommands : public kxtest::Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(48, 'z').c_str(), 1);
        source.reset(new kxtest::TestPeer("directory/directory_double.py", {"--api-key", kApiKey}));
        target.reset(new kxtest::TestPeer("directory/directory_double.py", {"--api-key", kApiKey}));
        // Checked before the state folders are used. A fatal failure in the set-up keeps the test
        // body from running, so the tests can rely on both doubles.
        ASSERT_TRUE(source->isRunning()) << source->startError();
        ASSERT_TRUE(target->isRunning()) << target->startError();
        const std::string build = source->stateDir() + "/builds/" + kBuild;
        for (const auto& file : kBuildFiles) {
            const std::string path = build + "/" + file.first;
            // Cuts the file name off, so that ".../staticfiles/docs/conf.json" creates
            // ".../staticfiles/docs" before the file is written.
            mkdirs(path.substr(0, path.rfind('/')));
            writeFile(path, file.second);
        }
        // This file is not part of kBuildFiles, and the pack does not count it either: info is
        // expected to show a filecount of 5.
        writeFile(build + "/buildproperties.json",
                  "{\"buildid\": \"" + kBuild + "\", \"projectid\": \"prj\", \"buildname\": \"demo\"}");
        register_("src", *source);
        register_("dst", *target);
    }
    void TearDown() override {
        // The doubles are ended before the base class clears up.
        source.reset();
        target.reset();
        ::unsetenv("PERLANTH_NATIVE_TOKEN_KEY");
        Launcher::TearDown();
    }
    // The trailing underscore is needed because register is a reserved word in C++. The "-" makes
    // the command read the key from its standard input, where the newline ends it.
    void register_(const std::string& nick, const kxtest::TestPeer& peer) {
        Result r =
            run({"directory", "registerapikey", nick, peer.baseUrl() + "/directory", "-"}, kApiKey + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    // Extra switches go behind the positional arguments. An empty passphrase makes a pack without
    // protection.
    Result dump(const std::string& pack, const std::string& passphrase, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"zelvorix", "dump", pack, passphrase, "src", kBuild};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    std::string packPath(const std::string& name) const { return work + "/" + name; }
    void flipByteAt(const std::string& path, size_t offset) {
        std::string data = readFile(path);
        ASSERT_LT(offset, data.size());
        // Toggling the lowest bit changes the byte whatever its value was and keeps the file's
        // length, so the damage can only be found by looking at the content.
        data[offset] ^= 0x01;
        writeFile(path, data);
    }
    // A pack at path whose clear content is the file contentPath, whatever it holds.
    static void packOf(const std::string& contentPath, const std::string& path,
                       const std::string& passphrase) {
        // The layer takes the content as it comes, even plain text, and gives it a sound envelope.
        // Such a pack passes the integrity digest and fails only when its content is read as an
        // archive. The 4 is the version written.
        kx::kxVariant::kxVariantMapImpl props, info;
        props["buildid"] = kx::kxVariant(kBuild);
        std::string text;
        kx::kxCancelInterfaceProxyReadOnly never;
        ASSERT_TRUE(
            tq::zelvorix::WritePackFromZipUtf8(contentPath, props, info, passphrase, path, 4, text, never))
            << text;
    }
    // A zip written by Python's zipfile, which writes a name as often as it is given.
    static void pythonZip(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& entries) {
        // Names and contents are passed in turn, one pair for each entry, and the script keeps
        // their order.
        std::string command = "python3 '" KX_WRITE_ZIP "' '" + path + "'";
        for (const auto& entry : entries) command += " '" + entry.first + "' '" + entry.second + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Offset of the content header (its cipher byte) of a pack.
    static size_t contentHeaderAt(const std::string& pack) {
        // ReadHeader stops right behind the header, so the position it leaves is the offset looked
        // for. It is called without a pass phrase, so this works on protected packs too.
        kx::kxIoDeviceFileStream file(pack, kx::kxIoDevice::Read, false);
        kx::kxVariant::kxVariantMapImpl props, info;
        uint32_t version = 0;
        std::string error;
        // An ASSERT cannot be used here, as it returns without a value and this function has to
        // give one back.
        EXPECT_TRUE(tq::zelvorix::ReadHeader(file, props, version, &info, error)) << error;
        return static_cast<size_t>(file.getCurrentPos());
    }
    std::vector<std::string> requestPaths(const kxtest::TestPeer& peer) const {
        std::vector<std::string> paths;
        for (const std::string& line : peer.requestLog()) {
            // The entry is not const because operator[] may add a missing member. A log line
            // without a method or path would then give an empty text and no exception.
            kx::kxVariant::kxVariantMapImpl entry = kxtest::parseJsonMap(line);
            paths.push_back(entry["method"].toString() + " " + entry["path"].toString());
        }
        return paths;
    }

    std::unique_ptr<kxtest::TestPeer> source, target;
};

TEST_F(ZelvorixCommands, DumpInfoCheckAndRestoreGiveTheSameFiles) {
    const std::string pack = packPath("build.zelvorix");
    // The checksum file is named without a folder and is looked for in work, so the command is
    // expected to run there.
    Result r = dump(pack, kPass, {"--checksum-file", "sums.txt", "-w", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, kPass));
    EXPECT_TRUE(contains(readFile(work + "/sums.txt"), "MD5 (build.zelvorix) = "));
    // The checksum file agrees with md5sum of the pack.
    EXPECT_EQ(std::system(("cd '" + work +
                           "' && test \"$(md5sum build.zelvorix | cut -d' ' -f1)\" = \"$(sed -n "
                           "'s/^MD5 (build.zelvorix) = //p' sums.txt)\"")
                              .c_str()),
              0);
    // grep succeeds only if at least one name holds "tmp-", so the expected false means that no
    // such folder is left.
    EXPECT_EQ(std::system(("ls '" + work + "' | grep -c tmp- >/dev/null").c_str()) == 0, false)
        << "working folder left behind";

    r = run({"zelvorix", "info", pack, "--password", kPass});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(
        contains(r.out, "##### File name ##### : " + pack +
                            "\n##### File version ##### : 4\n"
                            "##### Password ##### :  Password protected (valid)\n##### Integrity ##### : OK\n"
                            "##### Build Properties ##### : \n{"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\"buildname\": \"demo\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "##### Pack Info ##### : {")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"filecount\": 5")) << r.out;

    // No pass phrase is given although the pack is protected: the integrity check works on the
    // stored bytes and does not need the clear content.
    r = run({"zelvorix", "checkintegrity", pack});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Zelvorix file (version 4):\n##### Build Properties #####{"))
        << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Zelvorix integrity check: OK")) << r.out << r.err;

    // Here the "-" stands in the place of the pass phrase, which is read from standard input.
    r = run({"zelvorix", "restore", pack, "-", "dst"}, kPass + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string restored = target->stateDir() + "/builds/" + kBuild + "/";
    for (const auto& file : kBuildFiles)
        EXPECT_EQ(readFile(restored + file.first), file.second) << file.first;
    // Equal files are not enough: the target must also have been told that the build is complete.
    const kx::kxVariant::kxVariantMapImpl status = kxtest::parseJsonMap(readFile(restored + "status.json"));
    EXPECT_EQ(status.at("state").toString(), "succeeded");
}

TEST_F(ZelvorixCommands, WithoutGenerationStatisticsAndPassPhraseFromTheEnvironment) {
    const std::string pack = packPath("nostats.zelvorix");
    ::setenv("ZELVORIX_TEST_PASS", kPass.c_str(), 1);
    // The argument names a variable of the environment. It is set in the test's own process, which
    // the launcher inherits, and so must stay set until the restore has run.
    Result r = dump(pack, "env:ZELVORIX_TEST_PASS", {"--no-generation-stats"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = run({"zelvorix", "restore", pack, "env:ZELVORIX_TEST_PASS", "dst"});
    ::unsetenv("ZELVORIX_TEST_PASS");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string restored = target->stateDir() + "/builds/" + kBuild + "/";
    EXPECT_EQ(readFile(restored + "staticfiles/docs/conf.json"), "{\"conf\": true}");
    struct stat info;
    // A failing stat is the wanted outcome: not even the folder may exist.
    EXPECT_NE(::stat((restored + "generationstats").c_str(), &info), 0) << "statistics restored";
    // The requests are looked at too, so that statistics which were sent but not stored would be
    // noticed.
    for (const std::string& path : requestPaths(*target))
        EXPECT_FALSE(contains(path, "generationstats")) << path;
}

// The table pairs what is known of the pass phrase with what is known of the content, since the
// two can fail apart from each other. Each pack is a copy with one fault, made from the plain or
// the protected dump or built around odd content.
TEST_F(ZelvorixCommands, InfoShowsThePasswordAndIntegrityStates) {
    const std::string plain = packPath("plain.zelvorix"), ciphered = packPath("ciphered.zelvorix");
    ASSERT_EQ(dump(plain, "").exitCode, 0);
    ASSERT_EQ(dump(ciphered, kPass).exitCode, 0);
    const std::string plainBad = packPath("plainbad.zelvorix"),
                      cipheredBad = packPath("cipheredbad.zelvorix");
    writeFile(plainBad, readFile(plain));
    writeFile(cipheredBad, readFile(ciphered));
    // 40 bytes before the end is far behind the header and the key check, so the pass phrase can
    // still be found valid while the integrity is not.
    flipByteAt(plainBad, readFile(plain).size() - 40);
    flipByteAt(cipheredBad, readFile(ciphered).size() - 40);
    // Damage before the content: the key check (the pass phrase still opens the content), the salt
    // (nothing can verify the pass phrase), the version (no pack at all).
    const size_t at = contentHeaderAt(ciphered);
    const std::string keyCheckBad = packPath("keycheck.zelvorix"), saltBad = packPath("salt.zelvorix"),
                      noPack = packPath("nopack.zelvorix");
    writeFile(keyCheckBad, readFile(ciphered));
    // The cipher byte is followed by 4 bytes and a 16-byte salt, so the key check begins at 1 + 4
    // + 16 = 21 behind the header, and the 3 picks its fourth byte.
    flipByteAt(keyCheckBad, at + 1 + 4 + 16 + 3);
    writeFile(saltBad, readFile(ciphered));
    // The salt begins at 1 + 4 = 5, and this is its sixth byte. A changed salt gives another key,
    // so even the right pass phrase cannot be confirmed.
    flipByteAt(saltBad, at + 1 + 4 + 5);
    // The version is read from the start of the file, where this one has a "P".
    writeFile(noPack, "PK\3\4 this is not a pack file");
    // Content carried soundly that is no archive, and an archive with a name twice.
    const std::string notZip = packPath("notzip.zelvorix"), notZipCiphered = packPath("notzipc.zelvorix"),
                      twice = packPath("twice.zelvorix");
    writeFile(work + "/text.bin", "just some text, not a zip");
    packOf(work + "/text.bin", notZip, "");
    packOf(work + "/text.bin", notZipCiphered, kPass);
    pythonZip(work + "/twice.zip", {{"staticfiles/a", "first"}, {"staticfiles/a", "second"}});
    packOf(work + "/twice.zip", twice, "");
    // The two texts differ in their leading space because the password line has two spaces behind
    // its colon and the integrity line has one.
    const std::string corrupted = "/!\\ Corrupted /!\\", unknown = " /!\\ Unknown : corrupted pack /!\\";
    // passwordText and integrityText are compared up to the line's end, readError as a part of the
    // error line. An exit code other than 0 also means that the error line and the general message
    // must be there.
    struct Case {
        std::string pack, password, passwordText, integrityText;
        int exitCode;
        std::string readError;
    };
    // The two rows of the damaged key check show the difference a pass phrase makes. The right one
    // still opens the content, so the damage can be named; with a wrong one nothing can be told
    // apart, and only the digest mismatch is reported.
    for (const Case& c : std::vector<Case>{
             {plain, "", " No password", "OK", 0, ""},
             {plainBad, "", " No password", corrupted, 249, "Corrupted pack file"},
             {ciphered, "", " Password protected (not provided)", "/!\\ Unknown : bad password /!\\", 249,
              "The pack file is protected by a pass phrase"},
             {ciphered, kPass, " Password protected (valid)", "OK", 0, ""},
             {cipheredBad, kPass, " Password protected (valid)", corrupted, 249, "Corrupted pack file"},
             {ciphered, "wrong", " /!\\ Bad password /!\\", "/!\\ Unknown : bad password /!\\", 249,
              "Wrong pass phrase"},
             {keyCheckBad, kPass, " Password protected (valid)", corrupted, 249,
              "Corrupted pack file: damaged key check"},
             {keyCheckBad, "wrong", unknown, corrupted, 249,
              "Corrupted pack file: integrity digest mismatch"},
             {saltBad, kPass, unknown, corrupted, 249, "Corrupted pack file: integrity digest mismatch"},
             {noPack, kPass, unknown, corrupted, 249, "Unsupported zelvorix version"},
             {noPack, "", unknown, corrupted, 249, "Unsupported zelvorix version"},
             {notZip, "", " No password", corrupted, 249, "Corrupted pack file: unreadable content"},
             {notZipCiphered, kPass, " Password protected (valid)", corrupted, 249,
              "Corrupted pack file: unreadable content"},
             {twice, "", " No password", corrupted, 249,
              "Duplicate entry name in pack file: \"staticfiles/a\""}}) {
        SCOPED_TRACE(c.pack + " " + c.password);
        std::vector<std::string> args{"zelvorix", "info", c.pack};
        // The switch is left out for an empty password, which is what leads to "not provided" for
        // a protected pack.
        if (!c.password.empty()) args.insert(args.end(), {"--password", c.password});
        const Result r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "##### Password ##### : " + c.passwordText +
                                        "\n##### Integrity ##### : " + c.integrityText + "\n"))
            << r.out;
        // Comparing the two truth values checks both directions: the error line has to be there on
        // a failure and must be missing on success.
        EXPECT_EQ(contains(r.out, "##### Read error ##### : /!\\ "), c.exitCode != 0) << r.out;
        EXPECT_EQ(contains(r.out + r.err, "Read error or wrong password"), c.exitCode != 0) << r.err;
        if (!c.readError.empty()) {
            EXPECT_TRUE(contains(r.out, "##### Read error ##### : /!\\ ") && contains(r.out, c.readError))
                << r.out;
        }
    }
}

// A file that cannot be opened is named as such, never reported as a protected pack.
TEST_F(ZelvorixCommands, InfoNamesAFileItCannotOpen) {
    // The folder is a path that exists, so this case is not caught by looking for a missing file.
    mkdirs(work + "/afolder");
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {work + "/none.zelvorix", "No such file or directory"}, {work + "/afolder", "Is a directory"}}) {
        SCOPED_TRACE(c.first);
        // Giving a password must make no difference, as the file is not read at all.
        for (const std::string& password : {std::string(), kPass}) {
            std::vector<std::string> args{"zelvorix", "info", c.first};
            if (!password.empty()) args.insert(args.end(), {"--password", password});
            const Result r = run(args);
            EXPECT_EQ(r.exitCode, 236) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, "CRITICAL Failed to open " + c.first + ": " + c.second)) << r.err;
            EXPECT_FALSE(contains(r.out, "Password")) << r.out;
            // No part of the report may have been printed before the file turned out to be
            // unreadable.
            EXPECT_FALSE(contains(r.out, "#####")) << r.out;
        }
    }
}

TEST_F(ZelvorixCommands, CheckintegrityResults) {
    const std::string pack = packPath("c.zelvorix");
    ASSERT_EQ(dump(pack, kPass).exitCode, 0);
    const std::string data = readFile(pack);
    const std::string flipped = packPath("flipped.zelvorix"), trailer = packPath("trailer.zelvorix"),
                      old = packPath("old.zelvorix"), tiny = packPath("tiny.zelvorix");
    writeFile(flipped, data);
    // The middle of the file lies in the content, and the last byte, changed in the next copy, in
    // the trailer. Damage to the digest's end of the pack is thus reported like damage to the
    // data.
    flipByteAt(flipped, data.size() / 2);
    writeFile(trailer, data);
    flipByteAt(trailer, data.size() - 1);
    std::string three = data;
    // The version stands in the first byte. A version 3 pack is refused for its age, before its
    // bytes are compared with anything.
    three[0] = 3;
    writeFile(old, three);
    // 30 bytes end inside the header, so reading fails there and no digest is reached.
    writeFile(tiny, data.substr(0, 30));
    mkdirs(work + "/afolder");
    struct Case {
        std::string path;
        int exitCode;
        std::string line;
        // Tells whether the verdict INVALID is printed. It is false for the sound pack, and also
        // for paths that could not be opened, since nothing was learnt about a pack there.
        bool invalid;
    };
    for (const Case& c : std::vector<Case>{
             {pack, 0, "Zelvorix integrity check: OK", false},
             {flipped, 248, "Zelvorix integrity hash mismatch", true},
             {trailer, 248, "Zelvorix integrity hash mismatch", true},
             {old, 249, "Zelvorix is too old to check integrity without password", true},
             {tiny, 249, "Fail to read zelvorix header: ", true},
             {work + "/missing.zelvorix", 236,
              "CRITICAL Failed to open " + work + "/missing.zelvorix: No such file or directory\n", false},
             {work + "/afolder", 236, "CRITICAL Failed to open " + work + "/afolder: Is a directory\n",
              false}}) {
        SCOPED_TRACE(c.path);
        const Result r = run({"zelvorix", "checkintegrity", c.path});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.line)) << r.out << r.err;
        EXPECT_EQ(contains(r.out + r.err, "Zelvorix integrity check: INVALID"), c.invalid) << r.out << r.err;
    }
}

TEST_F(ZelvorixCommands, RestoreRefusesBadPacksBeforeTalkingToTheDirectory) {
    const std::string pack = packPath("r.zelvorix");
    ASSERT_EQ(dump(pack, kPass).exitCode, 0);
    // A pack whose content holds "../x", made by the layer itself from a raw zip.
    const std::string evilZip = work + "/evil.zip", evil = packPath("evil.zelvorix");
    {
        int error = 0;
        zip_t* archive = zip_open(evilZip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        // libzip does not copy this buffer and reads it when the archive is closed, so it has to
        // live until then.
        static const char kData[] = "evil";
        zip_source_t* src = zip_source_buffer(archive, kData, 4, 0);
        ASSERT_GE(zip_file_add(archive, "../x", src, 0), 0);
        // The zip file is written by this call, so it must come before the pack is made from it.
        ASSERT_EQ(zip_close(archive), 0);
        kx::kxVariant::kxVariantMapImpl props, info;
        props["buildid"] = kx::kxVariant(kBuild);
        std::string text;
        kx::kxCancelInterfaceProxyReadOnly never;
        ASSERT_TRUE(tq::zelvorix::WritePackFromZipUtf8(evilZip, props, info, "", evil, 4, text, never))
            << text;
    }
    const std::string corrupted = packPath("corrupted.zelvorix");
    writeFile(corrupted, readFile(pack));
    flipByteAt(corrupted, readFile(pack).size() / 2);
    const std::string keyCheckBad = packPath("keycheck.zelvorix");
    writeFile(keyCheckBad, readFile(pack));
    flipByteAt(keyCheckBad, contentHeaderAt(pack) + 1 + 4 + 16 + 3);
    // A name twice (Python's zipfile writes it so): the first content would be lost.
    const std::string twice = packPath("twice.zelvorix"), notZip = packPath("notzip.zelvorix");
    // Another entry stands between the two equal names, so comparing neighbours would not find the
    // repetition.
    pythonZip(work + "/twice.zip",
              {{"staticfiles/a.bin", "first"}, {"staticfiles/b.bin", "b"}, {"staticfiles/a.bin", "second"}});
    packOf(work + "/twice.zip", twice, kPass);
    writeFile(work + "/text.bin", "no zip here");
    packOf(work + "/text.bin", notZip, "");
    struct Case {
        std::string pack, passphrase, line;
    };
    // The restore works in a private folder below TMPDIR and leaves nothing there.
    const std::string tmp = work + "/tmp";
    // TMPDIR is set only after the packs are made, so what is found in this folder later can come
    // from the restore runs alone.
    mkdirs(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    for (const Case& c :
         std::vector<Case>{{pack, "wrong", "Wrong pass phrase"},
                           {corrupted, kPass, "Corrupted pack file"},
                           {evil, "", "Refused entry name in pack file: \"../x\""},
                           {keyCheckBad, kPass, "Corrupted pack file: damaged key check"},
                           {twice, kPass, "Duplicate entry name in pack file: \"staticfiles/a.bin\""},
                           {notZip, "", "Corrupted pack file: unreadable content"},
                           {work + "/none.zelvorix", kPass, "Fail to open zelvorix stream"}}) {
        SCOPED_TRACE(c.pack);
        // The log still holds earlier requests, and without this the check for an empty list would
        // look at those as well.
        target->clearRequestLog();
        const Result r = run({"zelvorix", "restore", c.pack, c.passphrase, "dst"});
        EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.line)) << r.out << r.err;
        // The message about the pass phrase must appear for the wrong phrase and for no other
        // case, so that damage is not taken for a typing error.
        EXPECT_EQ(contains(r.out + r.err, "Wrong pass phrase"), c.passphrase == "wrong") << r.out << r.err;
        // Nothing may have been sent, which means the whole pack is judged before the first
        // request and the target keeps no half-restored build.
        EXPECT_TRUE(requestPaths(*target).empty());
    }
    ::unsetenv("TMPDIR");
    // ls -A also lists hidden names. An entry "../x" unpacked from a private folder would show up
    // here, as it would land in TMPDIR itself.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + tmp + "')\"").c_str()), 0) << "left in TMPDIR";
    struct stat info;
    // This is where "../x" would land if it were taken relative to TMPDIR.
    EXPECT_NE(::stat((work + "/x").c_str(), &info), 0);
}

// More static files than the restore may open at once: they are streamed one after the other.
TEST_F(ZelvorixCommands, RestoreOfThousandsOfStaticFilesUnderADescriptorLimit) {
    constexpr int kFiles = 2000;
    const std::string zipPath = work + "/many.zip", pack = packPath("many.zelvorix");
    // The number makes each content differ, and the length varies with it: 5 gives "static file
    // 5xxxxx", while 97 adds no x at all. Files that were swapped, cut or joined would be noticed.
    auto content = [](int i) { return "static file " + std::to_string(i) + std::string(i % 97, 'x'); };
    {
        int error = 0;
        zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        std::vector<std::string> texts;
        // The archive keeps pointers into these strings until it is closed. Without the reserved
        // room the vector would move them while growing, and the pointers would be left behind.
        texts.reserve(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            texts.push_back(content(i));
            zip_source_t* src = zip_source_buffer(archive, texts.back().data(), texts.back().size(), 0);
            ASSERT_GE(zip_file_add(archive, ("staticfiles/s" + std::to_string(i) + ".bin").c_str(), src, 0),
                      0);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }
    packOf(zipPath, pack, kPass);
    // The limit is set for the restore only. With 2000 files and 256 descriptors, a restore that
    // kept one open for each file would run out.
    descriptorLimit = 256;
    const Result r = run({"zelvorix", "restore", pack, kPass, "dst"});
    // Put back before the assertion, which may leave the test.
    descriptorLimit = 0;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string restored = target->stateDir() + "/builds/" + kBuild + "/";
    for (int i = 0; i < kFiles; ++i) {
        // Stops at the first wrong file, so that a general fault does not print thousands of
        // failures.
        ASSERT_EQ(readFile(restored + "staticfiles/s" + std::to_string(i) + ".bin"), content(i)) << i;
    }
    const kx::kxVariant::kxVariantMapImpl status = kxtest::parseJsonMap(readFile(restored + "status.json"));
    EXPECT_EQ(status.at("state").toString(), "succeeded");
}

// A listing that names a file twice, or as a file and a folder, would pack one content in place of
// two: refused, and no pack is left.
TEST_F(ZelvorixCommands, DumpRefusesAListingThatNamesAFileTwice) {
    using Map = kx::kxVariant::kxVariantMapImpl;
    using List = kx::kxVariant::kxVariantListImpl;
    const std::string pack = packPath("listing.zelvorix");
    struct Case {
        std::vector<std::string> names;
        std::string line;
    };
    // In the second case the two names are different, so a search for equal names finds nothing:
    // "staticfiles/x" would have to be a file and also the folder that holds "y".
    for (const Case& c :
         std::vector<Case>{{{"staticfiles/a", "staticfiles/b", "staticfiles/a"},
                            "Duplicate entry name in pack file: \"staticfiles/a\""},
                           {{"staticfiles/x", "staticfiles/x/y"},
                            "Entry name in pack file used as a file and a folder: \"staticfiles/x\""}}) {
        SCOPED_TRACE(c.line);
        Map listing, properties, rule;
        properties["buildid"] = kx::kxVariant(kBuild);
        listing["buildproperties"] = kx::kxVariant(properties);
        List files;
        for (const std::string& name : c.names) {
            Map file;
            file["name"] = kx::kxVariant(name);
            file["size"] = kx::kxVariant(int64_t(1));
            files.push_back(kx::kxVariant(file));
        }
        listing["files"] = kx::kxVariant(files);
        std::string body, faults;
        ASSERT_TRUE(kx::json::Json2Variant::Convert(listing, body, false));
        // The $ ties the rule to paths that end in /files, so the made-up listing replaces that
        // one answer and the double handles other requests as usual.
        rule["path"] = kx::kxVariant(std::string("/files$"));
        rule["status"] = kx::kxVariant(int64_t(200));
        rule["body"] = kx::kxVariant(body);
        List rules;
        rules.push_back(kx::kxVariant(rule));
        // The listing is already JSON text and becomes a string member of the rule, so the second
        // conversion takes care of escaping its quotes.
        ASSERT_TRUE(kx::json::Json2Variant::Convert(kx::kxVariant(rules), faults, false));
        source->setFaults(faults);
        const Result r = dump(pack, "");
        EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.line)) << r.out << r.err;
        // The pack's path is the same for both cases, so it is checked after each run.
        EXPECT_NE(::access(pack.c_str(), F_OK), 0) << "a refused dump left a pack";
    }
    source->clearFaults();
}

TEST_F(ZelvorixCommands, CredentialsArgumentsAndCommandsNotAvailable) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string line;
    };
    const std::string pack = packPath("a.zelvorix");
    // The pack file does not exist, and the exit codes show what is checked first. An unknown nick
    // gives 232 although the pack is missing too. For migrate, port 0 is refused as an argument
    // with 252, while the same command with port 5432 goes on and fails at opening the pack with
    // 249.
    for (const Case& c : std::vector<Case>{
             {{"zelvorix", "restore", pack, "", "unknownnick"}, 232, ""},
             {{"zelvorix", "dump", pack, "", "unknownnick", kBuild}, 232, ""},
             {{"zelvorix", "dump", pack, "", "src", "48577a06-4733-4510-a49a-ce2202134617"}, 252, "buildid"},
             {{"zelvorix", "dump", pack, "", "src", kBuild, "-w", "9"}, 252, "Invalid value for -w : "},
             {{"zelvorix", "dump", pack, "", "src", "{00000000-0000-0000-0000-000000000000}"},
              249,
              "Fail to list the files of build"},
             {{"zelvorix", "restore", pack}, 252, "Not enough arguments"},
             {{"zelvorix", "info", pack, "--password"}, 252, "missing value for switch --password"},
             {{"zelvorix", "unpack", pack, "p", "src"}, 249, "Not implemented yet"},
             {{"zelvorix", "migrate", pack, "p", packPath("b.zelvorix"), "postgresql://u:p@host:5432", work},
              249,
              "Fail to unpack " + pack + ": Fail to open file"},
             {{"zelvorix", "migrate", pack, "p", packPath("b.zelvorix"), "postgresql://host:0", work},
              252,
              "postgresurl"}}) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.line)) << r.out << r.err;
    }
    // Several rows ask for a dump to this path, and one gets as far as asking the directory for
    // its files. None of them may leave a file behind, not even an empty one.
    EXPECT_NE(::access(pack.c_str(), F_OK), 0) << "a failed dump left a file";
}

}  // namespace
