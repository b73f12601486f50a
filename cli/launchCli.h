#pragma once
// The command-line tool's entry: runs one command from the process's arguments and returns the
// process exit code (tq::ProcessReturnCodes).

extern "C" int launchCli();

// The guarded main function; argument: the address of the exit code (int).
void runCliMain(void* exitCode);
