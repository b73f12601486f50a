#pragma once
// tq::CliCliCommands: the binding of the tool's own command group (version, help, systeminfo,
// cipher, cli/conf/init, cli/conf/consolidate, cli/conf/searchpath). Its constructor registers the
// documentation and the command lines; each handler checks its arguments and calls one operation.

#include <string>
#include <vector>

#include "cli/commands/CommandBinding.h"
#include "cli/commands/CommandLineParser.h"

namespace tq {

class CliCliCommands {
public:
    explicit CliCliCommands(CommandLineParser& parser);
    virtual ~CliCliCommands() {}

    virtual ProcessReturnCodes VersionImpl(std::string& outputFile) = 0;
    virtual ProcessReturnCodes HelpImpl(bool& description) = 0;
    virtual ProcessReturnCodes SysteminfoImpl(std::string& outputFile) = 0;
    virtual ProcessReturnCodes CipherImpl(const std::string*& value) = 0;
    virtual ProcessReturnCodes CliConfInitImpl(std::string& location) = 0;
    virtual ProcessReturnCodes CliConfConsolidateImpl(std::string& location) = 0;
    virtual ProcessReturnCodes CliConfSearchpathImpl() = 0;

    // The group's documentation table, in registration order.
    static const std::vector<binding::UsageEntry>& Usages();
};

}  // namespace tq
