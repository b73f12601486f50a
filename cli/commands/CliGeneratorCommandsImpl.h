#pragma once
// tq::CliGeneratorCommandsImpl: the operations of the generator command group.

#include "cli/commands/CliGeneratorCommands.h"

namespace tq {

class CliGeneratorCommandsImpl : public CliGeneratorCommands {
public:
    explicit CliGeneratorCommandsImpl(CommandLineParser& parser) : CliGeneratorCommands(parser) {}
    ~CliGeneratorCommandsImpl() override {}

    ProcessReturnCodes GeneratorCanbuildImpl(std::string& projectId, std::string& directoryNickname,
                                             std::string& createWithName,
                                             const kx::kxCancelInterfaceReadOnly& cancel) override;
    ProcessReturnCodes GeneratorBuildImpl(std::string& buildDescriptionFile, kx::http::HttpUrl& indexUrl,
                                          std::string& directoryNickname,
                                          const kx::kxCancelInterfaceReadOnly& cancel) override;
    // Feeds the synchroniser with the identifiers the project's document store lists.
    ProcessReturnCodes GeneratorSyncmetadataImpl(kx::http::HttpUrl& indexUrl, std::string& directoryNickname,
                                                 std::string& projectId, int64_t& workerCount,
                                                 const kx::kxCancelInterfaceReadOnly& cancel) override;
    ProcessReturnCodes GeneratorDocindexerImpl(int64_t& listeningPort, bool& closeWithParent,
                                               std::string& logFile, bool& validateDocuments,
                                               bool& cleanupDocuments, bool& compress, bool& httpCompress,
                                               std::string& swapFolder, int64_t& memoryBeforeSwapMb,
                                               const std::string*& dumpOut, const std::string*& dumpIn,
                                               std::string& dumpFormat, std::string& listenAddress,
                                               std::string& apiKeyFile,
                                               const kx::kxCancelInterfaceReadOnly& cancel) override;
    ProcessReturnCodes GeneratorGeometrypoolDumpImpl(std::string& outputFile, std::string& geometryPoolId,
                                                     std::string& directoryNickname,
                                                     const kx::kxCancelInterfaceReadOnly& cancel) override;
    ProcessReturnCodes GeneratorGeometrypoolRestoreImpl(std::string& inputFile, std::string& geometryPoolId,
                                                        std::string& directoryNickname,
                                                        const std::string*& outputFolder,
                                                        bool& checkIntegrity, int64_t& workerCount,
                                                        const kx::kxCancelInterfaceReadOnly& cancel) override;
    // Every document of the index, in the document index's "_index" dump format, through a scrolled
    // search.
    ProcessReturnCodes GeneratorElasticsearchDumpImpl(std::string& outputFile, kx::http::HttpUrl& indexUrl,
                                                      const kx::kxCancelInterfaceReadOnly& cancel) override;
};

namespace server {
class BackendParametersParser;
}

// Loads and checks the job file of a build and fills parser; false with error set (the path in it
// as given, not made absolute).
bool loadGeneratorJobFile(const std::string& jobFilePath, const kx::http::HttpUrl& directoryUrl,
                          const kx::http::HttpUrl& indexUrl, server::BackendParametersParser& parser,
                          std::string& error);

}  // namespace tq
