#pragma once
// tq::CliGeneratorCommands: the binding of the generator command group. Its constructor registers the
// group's documentation and command lines; each handler checks its arguments and calls one
// operation. It holds the project check ("generator/canbuild"), the build ("generator/build"), the
// metadata synchronisation ("generator/syncmetadata"), the document index server
// ("generator/docindexer"), the geometry-pool dump and restore ("generator/geometrypool/dump",
// "generator/geometrypool/restore") and the search-index dump ("generator/elasticsearch/dump"). An
// index URL that carries credentials is refused in plain http to another host than loopback.

#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "cli/commands/CommandBinding.h"
#include "cli/commands/CommandLineParser.h"

namespace tq {

class CliGeneratorCommands {
public:
    explicit CliGeneratorCommands(CommandLineParser& parser);
    virtual ~CliGeneratorCommands() {}

    // createWithName is empty when --ifmissingcreatewithname is not given.
    virtual ProcessReturnCodes GeneratorCanbuildImpl(std::string& projectId, std::string& directoryNickname,
                                                     std::string& createWithName,
                                                     const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    virtual ProcessReturnCodes GeneratorBuildImpl(std::string& buildDescriptionFile,
                                                  kx::http::HttpUrl& indexUrl, std::string& directoryNickname,
                                                  const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    virtual ProcessReturnCodes GeneratorSyncmetadataImpl(kx::http::HttpUrl& indexUrl,
                                                         std::string& directoryNickname,
                                                         std::string& projectId, int64_t& workerCount,
                                                         const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    // dumpOut and dumpIn are null when not given.
    virtual ProcessReturnCodes GeneratorDocindexerImpl(
        int64_t& listeningPort, bool& closeWithParent, std::string& logFile, bool& validateDocuments,
        bool& cleanupDocuments, bool& compress, bool& httpCompress, std::string& swapFolder,
        int64_t& memoryBeforeSwapMb, const std::string*& dumpOut, const std::string*& dumpIn,
        std::string& dumpFormat, std::string& listenAddress, std::string& apiKeyFile,
        const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    virtual ProcessReturnCodes GeneratorGeometrypoolDumpImpl(std::string& outputFile,
                                                             std::string& geometryPoolId,
                                                             std::string& directoryNickname,
                                                             const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    // outputFolder is null when -o is not given.
    virtual ProcessReturnCodes GeneratorGeometrypoolRestoreImpl(
        std::string& inputFile, std::string& geometryPoolId, std::string& directoryNickname,
        const std::string*& outputFolder, bool& checkIntegrity, int64_t& workerCount,
        const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    virtual ProcessReturnCodes GeneratorElasticsearchDumpImpl(
        std::string& outputFile, kx::http::HttpUrl& indexUrl,
        const kx::kxCancelInterfaceReadOnly& cancel) = 0;

    // The group's documentation table, in registration order.
    static const std::vector<binding::UsageEntry>& Usages();
    static const binding::CommandSpec& CanbuildCommand();
    static const binding::CommandSpec& BuildCommand();
    static const binding::CommandSpec& SyncmetadataCommand();
    static const binding::CommandSpec& DocindexerCommand();
    static const binding::CommandSpec& GeometrypoolDumpCommand();
    static const binding::CommandSpec& GeometrypoolRestoreCommand();
    static const binding::CommandSpec& ElasticsearchDumpCommand();
};

}  // namespace tq
