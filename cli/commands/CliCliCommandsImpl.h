#pragma once
// tq::CliCliCommandsImpl: the tool's own commands and the loading of the tool's configuration file.
//
// The search path (".", "userscope", "systemscope" resolved at construction) decides which file
// start-up loads: the first that exists.

#include <list>
#include <memory>
#include <string>

#include "cli/commands/CliCliCommands.h"
#include "cli/core/ToolSettings.h"

namespace tq {

class CliCliCommandsImpl : public CliCliCommands {
public:
    explicit CliCliCommandsImpl(CommandLineParser& parser);
    ~CliCliCommandsImpl() override;

    ProcessReturnCodes VersionImpl(std::string& outputFile) override;
    ProcessReturnCodes HelpImpl(bool& description) override;
    ProcessReturnCodes SysteminfoImpl(std::string& outputFile) override;
    ProcessReturnCodes CipherImpl(const std::string*& value) override;
    ProcessReturnCodes CliConfInitImpl(std::string& location) override;
    ProcessReturnCodes CliConfConsolidateImpl(std::string& location) override;
    ProcessReturnCodes CliConfSearchpathImpl() override;

    // Loads the first existing file of the search path and applies its HTTP client and log
    // settings. False (the run ends with 234) when that file is not accepted or its HTTP client
    // settings are refused.
    bool loadCliConfiguration();

    const std::list<std::string>& getSearchPath() const { return mSearchPath; }

private:
    ProcessReturnCodes writeResult(const std::string& text, const std::string& outputFile);

    CommandLineParser& mParser;                           // for help
    std::list<std::string> mSearchPath;                   // ".", "userscope", "systemscope" paths
    std::unique_ptr<LokiHttpLogHandler> mHttpLogHandler;  // created by the log settings, if ever
};

}  // namespace tq
