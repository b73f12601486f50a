#pragma once
// Exit codes of the command-line tool: every command operation and every argument parser returns
// one, and it becomes the process exit code unchanged. The runs the commands start (generation,
// conversion, document index server) answer with these codes too.

namespace tq {

enum ProcessReturnCodes : int {
    PRC_Success = 0,
    PRC_NoCredentials = 232,        // no credentials for the directory nickname
    PRC_ConfigurationFailed = 234,  // the tool's configuration failed to load
    PRC_CannotOpenFile = 236,
    PRC_MemoryWatchdog = 237,
    PRC_ParametersRejected = 241,
    PRC_ConfNotSaved = 243,
    PRC_ConfNotLoaded = 244,
    PRC_InvalidValue = 245,
    PRC_InvalidDumpFormat = 246,
    PRC_IntegrityMismatch = 248,  // also: the main function was never entered
    PRC_Failed = 249,
    PRC_Cancelled = 250,
    PRC_InvalidArguments = 252,
};

}  // namespace tq
