#pragma once
// tq::CliDirectoryCommandsImpl: the operations of the directory command group. It keeps nothing
// between commands.
//   CliServerCommands.cpp           conf init, conf consolidate and init (with the proxy group's)
//   CliDirectoryAccountCommands.cpp registersuperadmin, registerapikey, registeroidc, unregister,
//                                   list

#include "cli/commands/CliDirectoryCommands.h"

namespace tq {

class CliDirectoryCommandsImpl : public CliDirectoryCommands {
public:
    explicit CliDirectoryCommandsImpl(CommandLineParser& parser) : CliDirectoryCommands(parser) {}
    ~CliDirectoryCommandsImpl() override {}

    ProcessReturnCodes DirectoryConfInitImpl(std::string& confFile) override;
    ProcessReturnCodes DirectoryConfConsolidateImpl(std::string& confFile) override;
    ProcessReturnCodes DirectoryInitImpl(std::string& confFile, int64_t& pgWaitTimeout) override;
    // Sends the registration code, in a token signed with the native-token key, to the directory
    // the nickname names; 232 without credentials, 249 when the token cannot be signed (nothing is
    // sent) or the request fails.
    ProcessReturnCodes DirectoryRegistersuperadminImpl(std::string& nickname, std::string& registrationCode,
                                                       const kx::kxCancelInterfaceReadOnly& cancel) override;
    ProcessReturnCodes DirectoryRegisterapikeyImpl(std::string& nickname, kx::http::HttpUrl& directoryUrl,
                                                   std::string& apiKey, std::string& location,
                                                   bool& noSslCheck, std::string& certificateP12,
                                                   std::string& certificatePassword) override;
    ProcessReturnCodes DirectoryRegisteroidcImpl(std::string& nickname, kx::http::HttpUrl& directoryUrl,
                                                 kx::http::HttpUrl& oidcConfUrl, std::string& clientId,
                                                 std::string& clientSecret, std::string& location,
                                                 bool& noSslCheck, std::string& certificateP12,
                                                 std::string& certificatePassword,
                                                 bool& noProxyForOidc) override;
    ProcessReturnCodes DirectoryUnregisterImpl(std::string& nickname, std::string& location) override;
    ProcessReturnCodes DirectoryListImpl(std::string& location, bool& extendedInformation) override;
};

}  // namespace tq
