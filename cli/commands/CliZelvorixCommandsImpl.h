#pragma once
// tq::CliZelvorixCommandsImpl: the operations of the pack-file command group.

#include "cli/commands/CliZelvorixCommands.h"

namespace tq {

class CliZelvorixCommandsImpl : public CliZelvorixCommands {
public:
    explicit CliZelvorixCommandsImpl(CommandLineParser& parser) : CliZelvorixCommands(parser) {}
    ~CliZelvorixCommandsImpl() override {}

    // Prints the pack's version, password and integrity state, build properties and pack
    // information: 0, or 249 when the pack could not be read whole (wrong password included).
    ProcessReturnCodes ZelvorixInfoImpl(std::string& path, std::string& password,
                                        const kx::kxCancelInterfaceReadOnly& cancel) override;
    // 0, 232 without credentials, 249.
    ProcessReturnCodes ZelvorixRestoreImpl(std::string& path, std::string& passphrase,
                                           std::string& directoryNickname, int64_t& workerCount,
                                           const kx::kxCancelInterfaceReadOnly& cancel) override;
    // Not available yet: 249.
    ProcessReturnCodes ZelvorixMigrateImpl(std::string& sourcePath, std::string& passphrase,
                                           std::string& destinationPath, kx::Url& postgresUrl,
                                           std::string& tmpFolder, std::string& scriptPath, bool& diagScript,
                                           int64_t& workerCount,
                                           const kx::kxCancelInterfaceReadOnly& cancel) override;
    // Checks the trailer digest of a pack of version 4 or later without the pass phrase: 0, 234 when
    // the hashing cannot start, 236 when the file cannot be opened, 248 on a mismatch, 249 otherwise.
    ProcessReturnCodes ZelvorixCheckintegrityImpl(std::string& path) override;
    // 0, 232 without credentials, 249.
    ProcessReturnCodes ZelvorixDumpImpl(std::string& destinationPath, std::string& passphrase,
                                        std::string& directoryNickname, std::string& buildId,
                                        int64_t& workerCount, std::string& checksumFile,
                                        bool& noGenerationStats,
                                        const kx::kxCancelInterfaceReadOnly& cancel) override;
    // Not available: 249.
    ProcessReturnCodes ZelvorixUnpackImpl(std::string& path, std::string& passphrase,
                                          std::string& directoryNickname,
                                          const kx::kxCancelInterfaceReadOnly& cancel) override;
};

}  // namespace tq
