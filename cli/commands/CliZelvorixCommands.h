#pragma once
// tq::CliZelvorixCommands: the binding of the pack-file command group ("zelvorix": info, restore,
// migrate, checkintegrity, dump, unpack). Its constructor registers the group's documentation and
// command lines; each handler checks its arguments and calls one operation. Pass phrases and
// passwords may be given as "-" (a line of the standard input) or "env:NAME" (an environment
// variable): the operations receive the secret itself.

#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "cli/commands/CommandBinding.h"
#include "cli/commands/CommandLineParser.h"
#include "wendrel/kxUrl.h"

namespace tq {

class CliZelvorixCommands {
public:
    explicit CliZelvorixCommands(CommandLineParser& parser);
    virtual ~CliZelvorixCommands() {}

    // password is empty without --password.
    virtual ProcessReturnCodes ZelvorixInfoImpl(std::string& path, std::string& password,
                                                const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    virtual ProcessReturnCodes ZelvorixRestoreImpl(std::string& path, std::string& passphrase,
                                                   std::string& directoryNickname, int64_t& workerCount,
                                                   const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    // scriptPath is empty without --script.
    virtual ProcessReturnCodes ZelvorixMigrateImpl(std::string& sourcePath, std::string& passphrase,
                                                   std::string& destinationPath, kx::Url& postgresUrl,
                                                   std::string& tmpFolder, std::string& scriptPath,
                                                   bool& diagScript, int64_t& workerCount,
                                                   const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    virtual ProcessReturnCodes ZelvorixCheckintegrityImpl(std::string& path) = 0;
    // checksumFile is empty without --checksum-file.
    virtual ProcessReturnCodes ZelvorixDumpImpl(std::string& destinationPath, std::string& passphrase,
                                                std::string& directoryNickname, std::string& buildId,
                                                int64_t& workerCount, std::string& checksumFile,
                                                bool& noGenerationStats,
                                                const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    virtual ProcessReturnCodes ZelvorixUnpackImpl(std::string& path, std::string& passphrase,
                                                  std::string& directoryNickname,
                                                  const kx::kxCancelInterfaceReadOnly& cancel) = 0;

    static const std::vector<binding::UsageEntry>& Usages();
    static const binding::CommandSpec& InfoCommand();
    static const binding::CommandSpec& RestoreCommand();
    static const binding::CommandSpec& MigrateCommand();
    static const binding::CommandSpec& CheckintegrityCommand();
    static const binding::CommandSpec& DumpCommand();
    static const binding::CommandSpec& UnpackCommand();
};

}  // namespace tq
