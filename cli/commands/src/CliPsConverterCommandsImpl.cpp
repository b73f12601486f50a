#include "cli/commands/CliPsConverterCommandsImpl.h"

#include <cstdio>

#include "cli/core/DirectoryCredentials.h"
#include "cli/core/PerlanthCliVersion.h"
#include "generator/psconverter/driver/ConversionRun.h"
#include "generator/psconverter/worker/WorkerProcess.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {

// The schemas of the conversion compile on their first use: nothing to load beforehand.
ProcessReturnCodes CliPsConverterCommandsImpl::PsconverterConvertImpl(
    std::string& jobFile, std::string& directoryNickname, const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::http::HttpUrl directoryUrl;
    if (!cli::LoadDirectoryCredentials(directoryNickname, directoryUrl, HSS_Backend)) {
        return PRC_NoCredentials;
    }
    return static_cast<ProcessReturnCodes>(psconverter::Convert(jobFile, directoryUrl, cancel));
}

ProcessReturnCodes CliPsConverterCommandsImpl::PsconverterVersionImpl() {
    std::fprintf(stdout, "PsConverter v%s\n",
                 PerlanthCli::Version::GetDescStringMajorMinorReleaseRevisionDate());
    std::fflush(stdout);
    return PRC_Success;
}

ProcessReturnCodes CliPsConverterCommandsImpl::PsconverterSupportedfileformatsImpl() {
    std::set<std::string> extensions;
    const int code = psconverter::GetSupportedFileExt(extensions);
    if (code != 0) {
        return static_cast<ProcessReturnCodes>(code);
    }
    const std::string text = kx::kxStringUtils::join(extensions, ";");
    std::fwrite(text.data(), 1, text.size(), stdout);
    return PRC_Success;
}

ProcessReturnCodes CliPsConverterCommandsImpl::PsconverterWorkerImpl(std::string& communicationId,
                                                                     int64_t& maxThread,
                                                                     std::string& logLevel) {
    return static_cast<ProcessReturnCodes>(
        psconverter::Worker(communicationId, static_cast<uint64_t>(maxThread), logLevel));
}

}  // namespace tq
