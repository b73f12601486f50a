// The information commands of the tool's own group: version, help, systeminfo, cipher.
#include <fstream>
#include <iostream>

#include "cli/commands/CliCliCommandsImpl.h"
#include "cli/commands/CliTaskwellCommandsImpl.h"
#include "cli/commands/CommandLineParser.h"
#include "cli/commands/SecretArgument.h"
#include "cli/core/PerlanthCliVersion.h"
#include "gravik/kxJson2Variant.h"
#include "jobs/TaskwellGLLoader.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "orvane/tqServiceConfiguration.h"

namespace tq {

ProcessReturnCodes CliCliCommandsImpl::writeResult(const std::string& text, const std::string& outputFile) {
    if (outputFile.empty()) return writeStandardOutput(text + "\n");
    // Paths are UTF-8 on this platform: no charset conversion is needed.
    std::ofstream file(outputFile, std::ios::binary | std::ios::trunc);
    if (!file) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open output file " << outputFile;
        return PRC_Failed;
    }
    file << text;
    file.close();
    // A full disk shows only once the data leaves the buffer.
    if (!file) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write output file " << outputFile;
        return PRC_Failed;
    }
    return PRC_Success;
}

ProcessReturnCodes CliCliCommandsImpl::VersionImpl(std::string& outputFile) {
    return writeResult(std::string("VorlanePerlanthCli v") +
                           PerlanthCli::Version::GetDescStringMajorMinorReleaseRevisionDate(),
                       outputFile);
}

ProcessReturnCodes CliCliCommandsImpl::HelpImpl(bool& description) {
    return writeStandardOutput(mParser.helpText(description, false));
}

ProcessReturnCodes CliCliCommandsImpl::SysteminfoImpl(std::string& outputFile) {
    // The job renderer plug-in completes the report with its OpenGL, OpenCL and Vulkan parts; a
    // plug-in that cannot be loaded leaves them out.
    cli::ApplyTaskwellPluginFolderSetting();
    loadTaskwellGLImplementation(System, cli::GetDefaultResourcesFolder(), SystemInfo);
    kx::kxVariant::kxVariantMapImpl report;
    kx::kxSystemUtils::GenerateHardwareReport(report, true);
    CompleteHwReportWithTaskwellSolverInfo(report);
    std::string text;
    std::string error;
    if (!kx::json::Json2Variant::Convert(report, text, false, &error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write the hardware report : " << error;
        return PRC_Failed;
    }
    return writeResult(text, outputFile);
}

ProcessReturnCodes CliCliCommandsImpl::CipherImpl(const std::string*& value) {
    std::string text;
    if (value == nullptr) {
        std::cout << "Type value to cipher and press Enter :" << std::endl;
        text = ReadSecretLine();
        if (text.empty()) {
            std::cerr << "Value is empty !";
            std::cerr.flush();
            return PRC_InvalidValue;
        }
    } else if (*value == "-") {
        // The value comes from standard input, out of sight of other users' process listings.
        text = ReadSecretLine();
        if (text.empty()) {
            std::cerr << "Value is empty !";
            std::cerr.flush();
            return PRC_InvalidValue;
        }
    } else {
        text = *value;
    }
    std::string error;
    if (!ServiceConfigurationBase::CipherValue(text, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to cipher value " << error;
        return PRC_Failed;
    }
    std::cout << text << "\n";
    std::cout.flush();
    return PRC_Success;
}

}  // namespace tq
