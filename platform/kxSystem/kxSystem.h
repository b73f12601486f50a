#pragma once
// Start and stop of the base system library, counted: only the first start and the stop that balances
// it act. Libraries and programs that use the base system call the pair around their own start and
// stop; nested pairs are cheap.

namespace kx {

// What the caller is. Only the count matters to this layer; the value is kept for diagnostics.
enum InitType : int {
    InitTypeProgram = 0,  // a stand-alone program
    InitTypeService = 1,  // a long-running service
    InitTypeLibrary = 2,  // a library or a program that embeds the system's libraries
};

// installLog: on the first start, create the process-wide log (kxLog::createInstance) when none
// exists; the stop that balances that start destroys it again. Safe from any thread.
void initializeKxSystem(InitType type = InitTypeLibrary, bool installLog = false);
void terminateKxSystem();

// Number of starts not yet balanced by a stop.
int getKxSystemInitCount();
// Type given to the first start of the current run; InitTypeLibrary while stopped.
InitType getKxSystemInitType();

}  // namespace kx
