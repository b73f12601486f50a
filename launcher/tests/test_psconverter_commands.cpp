// The conversion commands as a user runs them: "psconverter convert" on a job file of real mesh files
// against the directory double (uploads, the result cache, faults), and the other commands of the group.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DirectoryLauncherFixture.h"
#include "kxSystem/testsupport/PeakMemory.h"

namespace {

using kxtest::contains;
using kxtest::Result;
using kxtest::writeFile;

const std::string kModels = "/usr/share/assimp/models/";

class PsConverterCommands : public kxtest::DirectoryLauncher {
protected:
    // A job file of three mesh files; extra goes into every job row.
    void writeJobFile(const std::string& system = "\"workercount\":3,\"threadperworker\":1,\"maxrammb\":3000",
                      const std::string& extra = "") {
        const std::string settings =
            "{\"system\":{" + system +
            ",\"tempfolder\":\"tmp\",\"geometrypoolid\":\"gp 1\"},\"log\":{\"level\":\"info\"}}";
        std::string text = settings + "\n";
        const std::vector<std::pair<std::string, std::string>> files{
            {"box", "OBJ/box.obj"}, {"spider", "OBJ/spider.obj"}, {"stl", "STL/Spider_ascii.stl"}};
        for (const auto& [id, file] : files) {
            text += "{\"uniqueid\":\"" + id + "\",\"file\":\"" + kModels + file + "\",\"convresult\":\"out/" +
                    id + ".json\"" + extra + "}\n";
        }
        writeFile(work + "/job.ndjson", text);
    }
    Result convert() { return run({"psconverter", "convert", "job.ndjson", "nick"}); }

    // The conversion with its standard error on a pseudo-terminal, whose text (carriage returns
    // removed) is err.
    Result convertOnATerminal() {
        Result result;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
        const std::string terminal = ::ptsname(master);
        // Held open here too, so that what the program wrote stays readable once it has ended.
        const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
        writeFile(root + "/stdin", "");
        const pid_t pid = spawn({"psconverter", "convert", "job.ndjson", "nick"}, root + "/stdin",
                                root + "/stdout", terminal);
        std::string text;
        char buffer[4096];
        int status = 0;
        // Read while it runs: a full terminal buffer would stop the program.
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            const ssize_t got = ::read(master, buffer, sizeof(buffer));
            if (got > 0)
                text.append(buffer, size_t(got));
            else
                ::usleep(20000);
        }
        for (ssize_t got; (got = ::read(master, buffer, sizeof(buffer))) > 0;)
            text.append(buffer, size_t(got));
        ::close(slave);
        ::close(master);
        for (char c : text) {
            if (c != '\r') result.err += c;
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = kxtest::readFile(root + "/stdout");
        return result;
    }

    // Part names of every convresult upload, in order.
    std::vector<std::vector<std::string>> uploads() const {
        std::vector<std::vector<std::string>> all;
        for (const std::string& line : directory->requestLog()) {
            if (!contains(line, "/geometrypool/gp%201/convresult\"")) continue;
            std::vector<std::string> parts;
            const kx::kxVariant::kxVariantMapImpl entry = kxtest::parseJsonMap(line);
            const kx::kxVariant* list = entry.findPath("parts");
            for (const kx::kxVariant& part :
                 list != nullptr && list->isList() ? *list->toList() : kx::kxVariant::kxVariantListImpl()) {
                parts.push_back(part.toMap()->at("name").toString());
            }
            all.push_back(parts);
        }
        return all;
    }
    size_t entriesOf(const std::string& folder) const {
        size_t count = 0;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
            ::closedir(dir);
        }
        return count;
    }
};

TEST_F(PsConverterCommands, ConvertsUploadsAndServesFromTheCache) {
    writeJobFile();
    Result r = convert();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto sent = uploads();
    ASSERT_FALSE(sent.empty());
    size_t results = 0;
    for (const auto& parts : sent) {
        // Each result: convinfo, convresult, sourcemodellist, then a pair per source model.
        for (size_t i = 0; i < parts.size();) {
            ASSERT_EQ(parts[i], "convinfo");
            ASSERT_EQ(parts[i + 1], "convresult");
            ASSERT_EQ(parts[i + 2], "sourcemodellist");
            ++results;
            for (i += 3; i < parts.size() && parts[i] != "convinfo"; i += 2) {
                EXPECT_EQ(parts[i], "sourcemodeldata");
                EXPECT_EQ(parts[i + 1], "generationdata");
            }
        }
    }
    EXPECT_EQ(results, 3u);
    // The double checked every digest and length: nothing it answered was an error row.
    EXPECT_EQ(entriesOf(directory->stateDir() + "/geometrypool/gp 1/convresults"), 3u);
    EXPECT_GT(entriesOf(directory->stateDir() + "/geometrypool/gp 1/sourcemodels"), 0u);
    EXPECT_EQ(entriesOf(work + "/tmp"), 0u);  // the run's temporary folder went
    EXPECT_FALSE(contains(r.out + r.err, kApiKey));

    // Off a terminal no line per job.
    EXPECT_FALSE(contains(r.out + r.err, "Converted ")) << r.err;

    // Second run: everything from the cache, no worker, no upload, and the summary says so.
    r = convert();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(uploads().size(), sent.size());
    EXPECT_FALSE(contains(r.out, "Worker processing time")) << r.out;
    EXPECT_TRUE(
        contains(r.out,
                 "PsConverter run : Processed 0 | Sent to cache 0 | Aborted 0 | Failed jobs 0 | Failed "
                 "source models 0 | Served from cache 3\n"))
        << r.out;

    // A deleted local result is fetched back.
    const std::string box = kxtest::readFile(work + "/out/box.json");
    ASSERT_EQ(::remove((work + "/out/box.json").c_str()), 0);
    r = convert();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(kxtest::readFile(work + "/out/box.json"), box);
    EXPECT_EQ(uploads().size(), sent.size());

    // A changed setting reprocesses.
    writeJobFile("\"workercount\":3,\"threadperworker\":1,\"maxrammb\":3000", ",\"extractfeatures\":true");
    r = convert();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_GT(uploads().size(), sent.size());
    EXPECT_TRUE(contains(r.out, "Need to reprocess 'box' ('extractfeatures' changed)")) << r.out;
}

// A run with a missing file completes (exit 0), and the console says which job failed and why.
TEST_F(PsConverterCommands, AFailedJobIsNamedOnTheConsole) {
    writeFile(work + "/job.ndjson",
              "{\"system\":{\"workercount\":2,\"threadperworker\":1,\"maxrammb\":3000,\"geometrypoolid\":"
              "\"gp\",\"tempfolder\":\"tmp\"},\"log\":{\"level\":\"info\"}}\n"
              "{\"uniqueid\":\"box\",\"file\":\"" +
                  kModels +
                  "OBJ/box.obj\",\"convresult\":\"out/box.json\"}\n"
                  "{\"uniqueid\":\"missing\",\"file\":\"absent.obj\",\"convresult\":\"out/missing.json\"}\n");
    const Result r = convert();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The line of the output (warnings and errors on standard error) that holds what.
    const auto lineWith = [&r](const std::string& what) {
        const std::string& text = r.out.find(what) != std::string::npos ? r.out : r.err;
        const size_t at = text.find(what);
        if (at == std::string::npos) return std::string();
        const size_t begin = text.rfind('\n', at) + 1;
        return text.substr(begin, text.find('\n', at) - begin);
    };
    const std::string warning =
        lineWith("Failed job missing (" + work + "/absent.obj) : Error while loading file : Cannot open " +
                 work + "/absent.obj : No such file or directory");
    EXPECT_TRUE(contains(warning, " WARNING ")) << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Failed job box")) << r.err;
    const std::string summary = lineWith(
        "PsConverter run : Processed 2 | Sent to cache 2 | Aborted 0 | Failed jobs 1 | Failed source models "
        "0 | Served from cache 0");
    EXPECT_TRUE(contains(summary, " INFO ")) << r.out;
    const size_t end = r.out.find_last_not_of('\n') + 1;
    EXPECT_TRUE(!summary.empty() && end >= summary.size() &&
                r.out.compare(end - summary.size(), summary.size(), summary) == 0)
        << "not the last line: " << r.out;
    EXPECT_TRUE(
        contains(kxtest::readFile(work + "/out/missing.json"), "\"errors\":[\"Error while loading file\""));
}

// Models that are FIFOs without writer or devices, under no time limit, fail their jobs at once by
// name and the run completes (the run is killed if it waits; the FIFOs are opened for writing afterwards,
// which lets go of any worker left waiting on one).
TEST_F(PsConverterCommands, ModelsThatAreNoRegularFilesFailTheirJobsAtOnce) {
    struct Job {
        const char* id;
        const char* special;  // a FIFO made here, or the device the model links to
        const char* kind;
    } jobs[] = {{"step", "fifo", "STEP"}, {"wrl", "fifo", "VRML"}, {"igs", "/dev/zero", "IGES"}};
    std::string text =
        "{\"system\":{\"workercount\":2,\"threadperworker\":1,\"maxrammb\":3000,"
        "\"maxtimeperworkersec\":0,\"geometrypoolid\":\"gp\",\"tempfolder\":\"tmp\"},"
        "\"log\":{\"level\":\"info\"}}\n";
    std::vector<std::string> fifos;
    for (const Job& job : jobs) {
        const std::string path = work + "/model_" + job.id + "." + job.id;
        if (job.special[0] == '/') {
            ASSERT_EQ(::symlink(job.special, path.c_str()), 0);
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            fifos.push_back(path);
        }
        text += std::string("{\"uniqueid\":\"") + job.id + "\",\"file\":\"" + path +
                "\",\"convresult\":\"out/" + job.id + ".json\"}\n";
    }
    writeFile(work + "/job.ndjson", text);
    Result r;
    const kxtest::ChildRun child = runMeasured({"psconverter", "convert", "job.ndjson", "nick"}, 60, r);
    for (const std::string& fifo : fifos) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    ASSERT_FALSE(child.killed) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const Job& job : jobs) {
        const std::string path = work + "/model_" + job.id + "." + job.id;
        EXPECT_TRUE(contains(r.out + r.err, std::string("Failed job ") + job.id + " (" + path +
                                                ") : Error while loading file : Fail to open " + job.kind +
                                                " file '" + path + "' : not a regular file\n"))
            << job.id << "\n"
            << r.out << r.err;
    }
    EXPECT_TRUE(
        contains(r.out, "PsConverter run : Processed 3 | Sent to cache 3 | Aborted 0 | Failed jobs 3 |"))
        << r.out;
}

// On a terminal a line per converted job goes to standard error as the jobs finish; standard output
// keeps the log's lines alone.
TEST_F(PsConverterCommands, ATerminalGetsALinePerConvertedJob) {
    writeJobFile();
    const Result r = convertOnATerminal();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* file : {"OBJ/box.obj", "OBJ/spider.obj", "STL/Spider_ascii.stl"}) {
        SCOPED_TRACE(file);
        const std::string err = "\n" + r.err;
        const size_t at = err.find("\nConverted " + kModels + file + " : ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string line = err.substr(at + 1, err.find('\n', at + 1) - at - 1);
        EXPECT_TRUE(contains(line, " source model in ") || contains(line, " source models in ")) << line;
    }
    EXPECT_FALSE(contains(r.out, "Converted ")) << r.out;
}

TEST_F(PsConverterCommands, FaultsEndTheRunWithTheirCode) {
    struct Case {
        const char* what;
        std::string faults;
        std::string system;
        std::string extra;
        int exitCode;
        const char* message;
    };
    const std::string plain = "\"workercount\":2,\"threadperworker\":1,\"maxrammb\":3000";
    const Case cases[] = {
        {"upload refused", R"([{"method": "PUT", "path": "convresult", "status": 500}])", plain, "", 249,
         "Error uploading conversion results : "},
        {"truncated cache answer converts the chunk", R"([{"path": "data=convinfo", "truncate": 10}])", plain,
         "", 0, "failed to check conversion cache : "},
        {"no pool created still converts", R"([{"method": "PUT", "path": "gp%201$", "status": 500}])", plain,
         "", 0, "failed to create geometry pool : "},
        {"bad settings", "[]", "\"workercount\":0", "", 241,
         "PsConverter settings is not complient with schema /system/workercount: must be at least 1, found "
         "0"},
    };
    for (const Case& c : cases) {
        writeJobFile(c.system, c.extra);
        directory->setFaults(c.faults);
        const Result r = convert();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.message)) << c.what << r.out << r.err;
        directory->clearFaults();
        std::system(("rm -rf '" + directory->stateDir() + "/geometrypool' '" + work + "/out'").c_str());
    }
}

// A job file that cannot be read is named with the reason.
TEST_F(PsConverterCommands, AJobFileThatCannotBeOpenedIsNamed) {
    ASSERT_EQ(::mkdir((work + "/afolder").c_str(), 0700), 0);
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"afolder", "Is a directory"}, {"absent.ndjson", "No such file or directory"}}) {
        const Result r = run({"psconverter", "convert", c.first, "nick"});
        EXPECT_EQ(r.exitCode, 241) << r.out << r.err;
        EXPECT_TRUE(contains(r.err + r.err, "CRITICAL Fail to open file " + c.first + ": " + c.second))
            << r.err << r.err;
    }
}

TEST_F(PsConverterCommands, DuplicateResultsUnknownNicknamesAndSmallFiles) {
    writeFile(work + "/job.ndjson",
              "{\"system\":{\"geometrypoolid\":\"gp\",\"tempfolder\":\"tmp\"}}\n"
              "{\"uniqueid\":\"a\",\"file\":\"" +
                  kModels +
                  "OBJ/box.obj\",\"convresult\":\"out/r.json\"}\n"
                  "{\"uniqueid\":\"b\",\"file\":\"" +
                  kModels + "OBJ/box.obj\",\"convresult\":\"out/r.json\"}\n");
    Result r = convert();
    EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Found two jobs using the same convresults !")) << r.out << r.err;

    r = run({"psconverter", "convert", "job.ndjson", "unknown"});
    EXPECT_EQ(r.exitCode, 232) << r.out << r.err;

    // 8 x 2 threads, 16000 MB and 3 jobs: 3 workers of 5 threads and 5,333 MB.
    writeFile(
        work + "/job.ndjson",
        "{\"system\":{\"workercount\":8,\"threadperworker\":2,\"maxrammb\":16000,\"geometrypoolid\":\"gp\","
        "\"tempfolder\":\"tmp\"},\"log\":{\"level\":\"debug\"}}\n"
        "{\"uniqueid\":\"a\",\"file\":\"" +
            kModels +
            "OBJ/box.obj\",\"convresult\":\"out/a.json\"}\n"
            "{\"uniqueid\":\"b\",\"file\":\"" +
            kModels +
            "OBJ/box.obj\",\"convresult\":\"out/b.json\"}\n"
            "{\"uniqueid\":\"c\",\"file\":\"" +
            kModels + "OBJ/box.obj\",\"convresult\":\"out/c.json\"}\n");
    r = convert();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Job count is smaller than worker count, automatically adjust settings"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\"workermaxramlimit\":5333") ||
                contains(kxtest::readFile(work + "/out/a.json"), "\"workermaxramlimit\":5333"));
    EXPECT_TRUE(contains(kxtest::readFile(work + "/out/a.json"), "\"workermaxthreadlimit\":5"));
}

// The children of parent whose command line holds text (the worker processes of one run; other
// tests may run conversions at the same time).
std::vector<pid_t> childrenWith(pid_t parent, const std::string& text) {
    std::vector<pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const std::string folder = std::string("/proc/") + entry->d_name;
            const std::string stat = kxtest::readFile(folder + "/stat");
            const size_t end = stat.rfind(')');
            if (end == std::string::npos) continue;
            int ppid = 0;
            char state = 0;
            if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
            std::string line = kxtest::readFile(folder + "/cmdline");
            for (char& c : line) c = c == '\0' ? ' ' : c;
            if (contains(line, text)) children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
        ::closedir(proc);
    }
    return children;
}

// A process that is gone or a zombie.
bool ended(pid_t pid) {
    const std::string stat = kxtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || stat.compare(end, 4, ") Z ") == 0;
}

TEST_F(PsConverterCommands, SlowSourcesTimeOutAndACancelLeavesNoWorker) {
    kxtest::TestPeer files("files/file_double.py");
    ASSERT_TRUE(files.isRunning()) << files.startError();
    ::mkdir((files.stateDir() + "/files").c_str(), 0700);
    writeFile(files.stateDir() + "/files/slow.obj", kxtest::readFile(kModels + "OBJ/box.obj"));
    files.setFaults(R"([{"path": "slow", "delay": 30}])");
    const auto jobFile = [&](int seconds) {
        writeFile(work + "/job.ndjson",
                  "{\"system\":{\"workercount\":1,\"maxtimeperworkersec\":" + std::to_string(seconds) +
                      ",\"geometrypoolid\":\"gp\",\"tempfolder\":\"tmp\"}}\n{\"uniqueid\":\"slow" +
                      std::to_string(seconds) + "\",\"file\":\"" + files.baseUrl() +
                      "/files/slow.obj\",\"convresult\":\"out/slow.json\"}\n");
    };
    jobFile(2);
    Result r = convert();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(
        contains(kxtest::readFile(work + "/out/slow.json"), "\"Job failed Job timed out after 2 s\""));

    // SIGTERM (the command's cancel) while a worker waits for its source: 250, no worker left.
    jobFile(0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(work.c_str()) != 0) _exit(120);
        ::setenv("HOME", home.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(KX_PERLANTH_PROGRAM, KX_PERLANTH_PROGRAM, "psconverter", "convert", "job.ndjson", "nick",
                static_cast<char*>(nullptr));
        _exit(122);
    }
    const std::string worker = std::string(KX_PERLANTH_PROGRAM) + " psconverter worker ";
    std::vector<pid_t> workers;
    for (int i = 0; i < 200 && workers.empty(); ++i) {
        ::usleep(50000);
        workers = childrenWith(pid, worker);
    }
    ASSERT_FALSE(workers.empty());
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 250) << status;
    for (pid_t child : workers) {
        for (int i = 0; i < 40 && !ended(child); ++i) ::usleep(50000);
        EXPECT_TRUE(ended(child)) << child;
    }
}

// A torus of 2 x u x v triangles as OBJ text (about 600 MB of worker memory for 500 x 1000).
void writeTorus(const std::string& path, int u, int v) {
    std::ofstream out(path);
    const double pi = 3.14159265358979;
    for (int i = 0; i < u; ++i) {
        for (int j = 0; j < v; ++j) {
            const double a = 2 * pi * i / u, b = 2 * pi * j / v;
            out << "v " << (100 + 20 * std::cos(b)) * std::cos(a) << " "
                << (100 + 20 * std::cos(b)) * std::sin(a) << " " << 20 * std::sin(b) << "\n";
        }
    }
    for (int i = 0; i < u; ++i) {
        for (int j = 0; j < v; ++j) {
            const int p = i * v + j + 1, q = ((i + 1) % u) * v + j + 1, r = i * v + (j + 1) % v + 1,
                      t = ((i + 1) % u) * v + (j + 1) % v + 1;
            out << "f " << p << " " << q << " " << t << "\nf " << p << " " << t << " " << r << "\n";
        }
    }
}

TEST_F(PsConverterCommands, AMeshTooBigForAFirstPassShareConvertsInTheRetryPass) {
#if KX_TEST_SANITIZED
    GTEST_SKIP() << "the memory shares are sized for the plain build's workers";
#endif
    writeTorus(work + "/big.obj", 500, 1000);
    writeFile(
        work + "/job.ndjson",
        "{\"system\":{\"workercount\":2,\"retryworkercount\":1,\"maxrammb\":1000,\"geometrypoolid\":\"gp\","
        "\"tempfolder\":\"tmp\"},\"log\":{\"level\":\"info\"}}\n"
        "{\"uniqueid\":\"big\",\"file\":\"big.obj\",\"convresult\":\"out/big.json\"}\n"
        "{\"uniqueid\":\"small\",\"file\":\"" +
            kModels + "OBJ/box.obj\",\"convresult\":\"out/small.json\"}\n");
    const Result r = convert();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Two passes: the first sends the small job and sets the big one aside, the retry converts it.
    const std::string summary = "| Processed | Sent to cache | Aborted |";
    size_t passes = 0;
    for (size_t at = r.out.find(summary); at != std::string::npos; at = r.out.find(summary, at + 1)) ++passes;
    EXPECT_EQ(passes, 2u) << r.out;
    const std::string big = kxtest::readFile(work + "/out/big.json");
    EXPECT_FALSE(contains(big, "\"errors\"")) << big.substr(0, 2000);
    EXPECT_EQ(entriesOf(directory->stateDir() + "/geometrypool/gp/convresults"), 2u);
}

TEST_F(PsConverterCommands, VersionFormatsAndWorkerArguments) {
    Result r = run({"psconverter", "version", "--bogus"});
    EXPECT_EQ(r.exitCode, 252);
    EXPECT_TRUE(contains(r.err, "unexpected switch --bogus")) << r.err;
    r = run({"psconverter", "version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "PsConverter v4.1.24.7186 #9a016eff14406b1e 2026-2\n");
    r = run({"psconverter", "supportedfileformats"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "obj;") && contains(r.out, ";stl") && r.out.back() != '\n') << r.out;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{"psconverter", "worker", "x", "0", "INFO"}, 252},
        {{"psconverter", "worker", "x", "1", "WARNING"}, 252},
        {{"psconverter", "worker", "", "1", "INFO"}, 252},
        {{"psconverter", "convert", "job.ndjson"}, 252},
        {{"psconverter", "convert", "", "nick"}, 252},
        {{"psconverter", "convert", "job.ndjson", std::string(65, 'n')}, 252},
        {{"psconverter", "convert", "job.ndjson", std::string(64, 'n')}, 232},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args).exitCode, c.exitCode) << c.args.back();
    }
}

}  // namespace
