#pragma once
// The body of the tool's main function, apart from the process entry so that it can be driven
// with a parser of one's own.

#include <functional>
#include <memory>

#include "cli/commands/CommandLineParser.h"

namespace tq {
namespace cli {

// Starts the libraries, builds the parser with makeParser and the command groups on it, loads the
// tool's configuration (exitCode 234 when it fails), dispatches the command line (exitCode its
// result), then destroys the groups and the parser in reverse order and stops the libraries. An
// exception from the parser, a group, the configuration or the command is logged and ends the run
// with 249; one from the library start-up leaves the function.
void RunCliSession(int& exitCode, const std::function<std::unique_ptr<CommandLineParser>()>& makeParser);

}  // namespace cli
}  // namespace tq
