#pragma once
// Arguments that several command groups declare alike.

#include "cli/commands/CommandBinding.h"

namespace tq {
namespace binding {

// "--location|-l <.|userscope|systemscope|auto>", default "auto": where the tool's configuration
// file lies.
ArgSpec locationSwitch();
// "--conf-file|-c <val>", default empty, 0 to 1024 characters: a server's configuration file;
// server is its name ("PerlanthDirectory"), folder its configuration folder's name.
ArgSpec serverConfFileSwitch(const char* server, const char* folder);
// "<directory_nickname>", 1 to 64 characters, no blank: a directory registered with the tool.
ArgSpec directoryNicknameArgument();
// "--pg-wait-timeout <val>", 10 to 360, default 10.
ArgSpec pgWaitTimeoutSwitch();

// The commands that the server groups declare alike, with the server's configuration file switch:
// "<group> conf init", "<group> conf consolidate" and "<group> init" (which also takes
// "--pg-wait-timeout"). server and folder as for serverConfFileSwitch.
CommandSpec serverConfInitCommand(const char* group, const char* server, const char* folder);
CommandSpec serverConfConsolidateCommand(const char* group, const char* server, const char* folder);
CommandSpec serverInitCommand(const char* group, const char* server, const char* folder);

}  // namespace binding
}  // namespace tq
