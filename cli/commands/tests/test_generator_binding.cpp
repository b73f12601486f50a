#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/CliGeneratorCommands.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

// Records what the binding hands to the operation.
class RecordingGenerator : public tq::CliGeneratorCommands {
public:
    explicit RecordingGenerator(tq::CommandLineParser& parser) : CliGeneratorCommands(parser) {}

    struct Call {
        int64_t port = 0;
        bool closeWithParent = false, validate = false, cleanup = false, compress = false,
             httpCompress = false;
        std::string logFile, swapFolder, dumpFormat, listenAddress, apiKeyFile;
        int64_t memoryMb = 0;
        std::optional<std::string> dumpOut, dumpIn;
    };
    std::optional<Call> call;
    // canbuild: project, nickname, name; build: job file, index URL, nickname.
    std::optional<std::vector<std::string>> other;

    tq::ProcessReturnCodes GeneratorCanbuildImpl(std::string& project, std::string& nickname,
                                                 std::string& name,
                                                 const kx::kxCancelInterfaceReadOnly&) override {
        other = std::vector<std::string>{project, nickname, name};
        return tq::PRC_Success;
    }
    tq::ProcessReturnCodes GeneratorBuildImpl(std::string& jobFile, kx::http::HttpUrl& indexUrl,
                                              std::string& nickname,
                                              const kx::kxCancelInterfaceReadOnly&) override {
        other = std::vector<std::string>{jobFile, indexUrl.toDisplayableUrl(), nickname};
        return tq::PRC_Success;
    }
    // geometrypool dump: file, pool, nickname; restore: the same, then the output folder ("<null>"
    // when not given), the integrity flag and the worker count.
    tq::ProcessReturnCodes GeneratorGeometrypoolDumpImpl(std::string& file, std::string& pool,
                                                         std::string& nickname,
                                                         const kx::kxCancelInterfaceReadOnly&) override {
        other = std::vector<std::string>{file, pool, nickname};
        return tq::PRC_Success;
    }
    tq::ProcessReturnCodes GeneratorGeometrypoolRestoreImpl(std::string& file, std::string& pool,
                                                            std::string& nickname,
                                                            const std::string*& outputFolder, bool& check,
                                                            int64_t& workers,
                                                            const kx::kxCancelInterfaceReadOnly&) override {
        other = std::vector<std::string>{file,
                                         pool,
                                         nickname,
                                         outputFolder ? *outputFolder : "<null>",
                                         check ? "check" : "nocheck",
                                         std::to_string(workers)};
        return tq::PRC_Success;
    }

    tq::ProcessReturnCodes GeneratorSyncmetadataImpl(kx::http::HttpUrl& indexUrl, std::string& nickname,
                                                     std::string& project, int64_t& workers,
                                                     const kx::kxCancelInterfaceReadOnly&) override {
        other =
            std::vector<std::string>{indexUrl.toEncodedUrl(true), nickname, project, std::to_string(workers)};
        return tq::PRC_Success;
    }
    tq::ProcessReturnCodes GeneratorElasticsearchDumpImpl(std::string& outputFile,
                                                          kx::http::HttpUrl& indexUrl,
                                                          const kx::kxCancelInterfaceReadOnly&) override {
        other = std::vector<std::string>{outputFile, indexUrl.toEncodedUrl(true)};
        return tq::PRC_Success;
    }

    tq::ProcessReturnCodes GeneratorDocindexerImpl(int64_t& port, bool& closeWithParent, std::string& logFile,
                                                   bool& validate, bool& cleanup, bool& compress,
                                                   bool& httpCompress, std::string& swapFolder,
                                                   int64_t& memoryMb, const std::string*& dumpOut,
                                                   const std::string*& dumpIn, std::string& dumpFormat,
                                                   std::string& listenAddress, std::string& apiKeyFile,
                                                   const kx::kxCancelInterfaceReadOnly&) override {
        Call c;
        c.port = port;
        c.closeWithParent = closeWithParent;
        c.logFile = logFile;
        c.validate = validate;
        c.cleanup = cleanup;
        c.compress = compress;
        c.httpCompress = httpCompress;
        c.swapFolder = swapFolder;
        c.memoryMb = memoryMb;
        if (dumpOut != nullptr) c.dumpOut = *dumpOut;
        if (dumpIn != nullptr) c.dumpIn = *dumpIn;
        c.dumpFormat = dumpFormat;
        c.listenAddress = listenAddress;
        c.apiKeyFile = apiKeyFile;
        call = c;
        return tq::PRC_Success;
    }
};

struct BindingRun {
    tq::ProcessReturnCodes code;
    std::optional<RecordingGenerator::Call> call;
    std::vector<std::string> log;
};

BindingRun run(std::vector<std::string> args) {
    args.insert(args.begin(), {"perlanth", "generator", "docindexer"});
    kxtest::LogCapture log;
    tq::CommandLineParser parser(args);
    RecordingGenerator group(parser);
    BindingRun result{parser.parseCommandLine(), group.call, log.lines()};
    return result;
}

TEST(GeneratorDocindexerBinding, PortAloneGivesTheDefaults) {
    const BindingRun r = run({"19200"});
    ASSERT_EQ(r.code, tq::PRC_Success);
    ASSERT_TRUE(r.call.has_value());
    EXPECT_EQ(r.call->port, 19200);
    EXPECT_EQ(r.call->memoryMb, 32);
    EXPECT_FALSE(r.call->dumpOut.has_value());
    EXPECT_FALSE(r.call->dumpIn.has_value());
    EXPECT_EQ(r.call->dumpFormat, "_index");
    EXPECT_EQ(r.call->logFile, "");
    EXPECT_EQ(r.call->listenAddress, "127.0.0.1");
    EXPECT_FALSE(r.call->closeWithParent || r.call->validate || r.call->cleanup || r.call->compress ||
                 r.call->httpCompress);
}

TEST(GeneratorDocindexerBinding, SwitchesReachTheOperation) {
    const BindingRun r = run({"65535", "--compress", "--http-compress", "--swap-folder", "/tmp/s",
                              "--max-memory-before-swap-mb", "0", "--dump-format", "folder", "--dump-in",
                              "/in", "--dump-out", "/out", "--close-with-parent", "--log-file", "/l.log",
                              "--validate-documents", "--cleanup-documents"});
    ASSERT_EQ(r.code, tq::PRC_Success);
    ASSERT_TRUE(r.call.has_value());
    EXPECT_EQ(r.call->port, 65535);
    EXPECT_EQ(r.call->memoryMb, 0);
    EXPECT_EQ(r.call->swapFolder, "/tmp/s");
    EXPECT_EQ(r.call->dumpFormat, "folder");
    EXPECT_EQ(*r.call->dumpIn, "/in");
    EXPECT_EQ(*r.call->dumpOut, "/out");
    EXPECT_EQ(r.call->logFile, "/l.log");
    EXPECT_TRUE(r.call->closeWithParent && r.call->validate && r.call->cleanup && r.call->compress &&
                r.call->httpCompress);
}

TEST(GeneratorDocindexerBinding, RefusedArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* logPart;
    } cases[] = {
        {{"1024"}, "listeningport"},
        {{"65536"}, "listeningport"},
        {{"19200", "--dump-format", "xml"}, "Invalid value for --dump-format"},
        {{"19200", "--swap-folder"}, "missing value for switch --swap-folder"},
        {{"19200", "--max-memory-before-swap-mb", "-1"}, "Invalid value for --max-memory-before-swap-mb"},
        {{"19200", "--bogus"}, "unexpected switch --bogus"},
    };
    for (const Case& c : cases) {
        const BindingRun r = run(c.args);
        EXPECT_EQ(r.code, tq::PRC_InvalidArguments) << c.args.back();
        EXPECT_FALSE(r.call.has_value()) << c.args.back();
        bool found = false;
        for (const std::string& line : r.log) found = found || line.find(c.logPart) != std::string::npos;
        EXPECT_TRUE(found) << c.args.back() << " " << (r.log.empty() ? "" : r.log.front());
    }
    EXPECT_EQ(run({}).code, tq::PRC_InvalidArguments);
}

struct OtherRun {
    tq::ProcessReturnCodes code;
    std::optional<std::vector<std::string>> values;
};

OtherRun runOther(std::vector<std::string> args) {
    args.insert(args.begin(), "perlanth");
    kxtest::LogCapture log;
    tq::CommandLineParser parser(args);
    RecordingGenerator group(parser);
    OtherRun result{parser.parseCommandLine(), group.other};
    return result;
}

TEST(GeneratorCanbuildAndBuildBinding, ArgumentsReachTheOperationOrAreRefused) {
    const std::string project = "prj_091d232caeae2c0d2e4e63b031534c5b";
    OtherRun r = runOther({"generator", "canbuild", project, "nick"});
    ASSERT_EQ(r.code, tq::PRC_Success);
    EXPECT_EQ(*r.values, (std::vector<std::string>{project, "nick", ""}));
    r = runOther({"generator", "canbuild", project, "nick", "--ifmissingcreatewithname", "My project"});
    ASSERT_EQ(r.code, tq::PRC_Success);
    EXPECT_EQ((*r.values)[2], "My project");
    r = runOther({"generator", "build", "job.json", "http://127.0.0.1:9200/prj_connector", "nick"});
    ASSERT_EQ(r.code, tq::PRC_Success);
    EXPECT_EQ(*r.values,
              (std::vector<std::string>{"job.json", "http://127.0.0.1:9200/prj_connector", "nick"}));
    const std::vector<std::vector<std::string>> refused = {
        {"generator", "canbuild", "prj_091D232CAEAE2C0D2E4E63B031534C5B", "nick"},
        {"generator", "canbuild", project},
        {"generator", "canbuild", project, "nick", "--ifmissingcreatewithname"},
        {"generator", "build", "job.json", "ftp://127.0.0.1/x", "nick"},
        {"generator", "build", "job.json", "http://127.0.0.1:9200/x"},
        {"generator", "build", "", "http://127.0.0.1:9200/x", "nick"},
    };
    for (const auto& args : refused) {
        r = runOther(args);
        EXPECT_EQ(r.code, tq::PRC_InvalidArguments) << args[2] << " " << args.size();
        EXPECT_FALSE(r.values.has_value());
    }
}

TEST(GeneratorSyncAndDumpBinding, ArgumentsReachTheOperationOrAreRefused) {
    const std::string project = "prj_091d232caeae2c0d2e4e63b031534c5b";
    const std::string index = "http://127.0.0.1:9200/prj_connector";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> values;  // empty: refused with 252
    } cases[] = {
        {{"generator", "syncmetadata", index, "nick", project}, {index, "nick", project, "4"}},
        {{"generator", "syncmetadata", index, "nick", project, "-w", "1"}, {index, "nick", project, "1"}},
        {{"generator", "syncmetadata", index, "nick", project, "-w", "3", "--worker-count", "16"},
         {index, "nick", project, "16"}},
        {{"generator", "syncmetadata", "https://u:p@search.example/idx", "nick", project},
         {"https://u:p@search.example/idx", "nick", project, "4"}},
        {{"generator", "syncmetadata", "http://u:p@localhost:9200/idx", "nick", project},
         {"http://u:p@localhost:9200/idx", "nick", project, "4"}},
        {{"generator", "syncmetadata", "http://search.example/idx", "nick", project},
         {"http://search.example/idx", "nick", project, "4"}},
        {{"generator", "syncmetadata", "http://u:p@search.example/idx", "nick", project}, {}},
        {{"generator", "syncmetadata", index, "nick", project, "-w", "0"}, {}},
        {{"generator", "syncmetadata", index, "nick", project, "-w", "17"}, {}},
        {{"generator", "syncmetadata", index, "nick", project, "-w"}, {}},
        {{"generator", "syncmetadata", index, "nick", "prj_091d232caeae2c0d2e4e63b031534c5"}, {}},
        {{"generator", "syncmetadata", "ftp://127.0.0.1/x", "nick", project}, {}},
        {{"generator", "syncmetadata", index, "nick"}, {}},
        {{"generator", "elasticsearch", "dump", "out.dump", index}, {"out.dump", index}},
        {{"generator", "elasticsearch", "dump", "out.dump", "http://u:p@10.0.0.1:9200/idx"}, {}},
        {{"generator", "elasticsearch", "dump", "", index}, {}},
        {{"generator", "elasticsearch", "dump", "out.dump"}, {}},
    };
    for (const Case& c : cases) {
        const OtherRun r = runOther(c.args);
        if (c.values.empty()) {
            EXPECT_EQ(r.code, tq::PRC_InvalidArguments) << c.args.back();
            EXPECT_FALSE(r.values.has_value()) << c.args.back();
        } else {
            EXPECT_EQ(r.code, tq::PRC_Success) << c.args.back();
            EXPECT_EQ(r.values.value_or(std::vector<std::string>{}), c.values) << c.args.back();
        }
    }
}

TEST(GeneratorGeometrypoolBinding, ArgumentsReachTheOperationOrAreRefused) {
    const std::string pool = "geom_091d232caeae2c0d2e4e63b031534c5b";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;  // empty: refused with 252
    } cases[] = {
        {{"dump", "out.dump", pool, "nick"}, {"out.dump", pool, "nick"}},
        {{"dump", "out.dump", pool.substr(0, 36), "nick"}, {}},
        {{"dump", "out.dump", "geom_091D232CAEAE2C0D2E4E63B031534C5B", "nick"}, {}},
        {{"dump", "", pool, "nick"}, {}},
        {{"dump", "out.dump", pool}, {}},
        {{"restore", "in.dump", pool, "nick"}, {"in.dump", pool, "nick", "<null>", "nocheck", "4"}},
        {{"restore", "in.dump", pool, "nick", "-o", "/tmp/cr", "--check-integrity", "-w", "16"},
         {"in.dump", pool, "nick", "/tmp/cr", "check", "16"}},
        {{"restore", "in.dump", pool, "nick", "--output-folder", "x", "--worker-count", "1", "-w", "2"},
         {"in.dump", pool, "nick", "x", "nocheck", "2"}},
        {{"restore", "in.dump", pool, "nick", "-o"}, {}},
        {{"restore", "in.dump", pool, "nick", "-o", ""}, {}},
        {{"restore", "in.dump", pool, "nick", "-w", "0"}, {}},
        {{"restore", "in.dump", pool, "nick", "-w", "17"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"generator", "geometrypool"});
        const OtherRun r = runOther(args);
        if (c.expected.empty()) {
            EXPECT_EQ(r.code, tq::PRC_InvalidArguments) << c.args.back();
            EXPECT_FALSE(r.values.has_value()) << c.args.back();
        } else {
            ASSERT_EQ(r.code, tq::PRC_Success) << c.args.back();
            EXPECT_EQ(*r.values, c.expected);
        }
    }
}

TEST(GeneratorSyncAndDumpBinding, PlainHttpCredentialsAreNamedInTheRefusal) {
    kxtest::LogCapture log;
    tq::CommandLineParser parser(
        {"perlanth", "generator", "elasticsearch", "dump", "o", "http://u:secret@h.example/i"});
    RecordingGenerator group(parser);
    EXPECT_EQ(parser.parseCommandLine(), tq::PRC_InvalidArguments);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("credentials are sent over plain http to a loopback host only"),
              std::string::npos)
        << log.lines()[0];
    EXPECT_EQ(log.lines()[0].find("secret"), std::string::npos) << log.lines()[0];
}

}  // namespace
