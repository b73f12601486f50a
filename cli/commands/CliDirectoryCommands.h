#pragma once
// tq::CliDirectoryCommands: the binding of the directory command group: the directory server's
// configuration file and database, super-administrator registration, and the directory credentials
// of the tool's own configuration file. Its constructor registers the documentation and the command
// lines; each handler checks its arguments and calls one operation.
//
// Handlers also refuse a directory URL in plain http to another host than loopback (the credentials
// would travel in clear), and resolve the secret arguments (API key, client secret, certificate
// password) given as "-" or "env:NAME" (SecretArgument.h), in their order on the command line.

#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "cli/commands/CommandBinding.h"
#include "cli/commands/CommandLineParser.h"

namespace tq {

class CliDirectoryCommands {
public:
    explicit CliDirectoryCommands(CommandLineParser& parser);
    virtual ~CliDirectoryCommands() {}

    virtual ProcessReturnCodes DirectoryConfInitImpl(std::string& confFile) = 0;
    virtual ProcessReturnCodes DirectoryConfConsolidateImpl(std::string& confFile) = 0;
    virtual ProcessReturnCodes DirectoryInitImpl(std::string& confFile, int64_t& pgWaitTimeout) = 0;
    virtual ProcessReturnCodes DirectoryRegistersuperadminImpl(
        std::string& nickname, std::string& registrationCode,
        const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    virtual ProcessReturnCodes DirectoryRegisterapikeyImpl(std::string& nickname,
                                                           kx::http::HttpUrl& directoryUrl,
                                                           std::string& apiKey, std::string& location,
                                                           bool& noSslCheck, std::string& certificateP12,
                                                           std::string& certificatePassword) = 0;
    virtual ProcessReturnCodes DirectoryRegisteroidcImpl(
        std::string& nickname, kx::http::HttpUrl& directoryUrl, kx::http::HttpUrl& oidcConfUrl,
        std::string& clientId, std::string& clientSecret, std::string& location, bool& noSslCheck,
        std::string& certificateP12, std::string& certificatePassword, bool& noProxyForOidc) = 0;
    virtual ProcessReturnCodes DirectoryUnregisterImpl(std::string& nickname, std::string& location) = 0;
    virtual ProcessReturnCodes DirectoryListImpl(std::string& location, bool& extendedInformation) = 0;

    // The group's documentation table, in registration order.
    static const std::vector<binding::UsageEntry>& Usages();
};

}  // namespace tq
