#include "cli/commands/CliDirectoryCommands.h"

#include "cli/commands/CommonArguments.h"
#include "cli/commands/SecretArgument.h"
#include "cli/core/DirectoryCredentials.h"
#include "kxSystem/kxLogObject.h"

namespace tq {

namespace {

using binding::ArgSpec;
using binding::CommandSpec;
using binding::ParsedArguments;
using binding::UsageEntry;
using binding::ValueKind;

const char* const kSecretHelp =
    "'-' reads it from the standard input, 'env:NAME' from the environment variable NAME";

// The server and its configuration folder.
const char* const kServer = "PerlanthDirectory";
const char* const kConfFolder = "vorlane-perlanth-directory";

ArgSpec nicknameArgument() {
    return ArgSpec::positional("directory_nickname", ValueKind::Text)
        .withDescription(
            "a nickname used to reference an PerlanthDirectory/credentials pair previously "
            "registered on the cli")
        .withExample("my_directory")
        .withLength(1, 64)
        .withPattern("\\S+");
}

ArgSpec directoryUrlArgument() {
    return ArgSpec::positional("directory_url", ValueKind::HttpUrl)
        .withDescription("directory api url for public usage.")
        .withExample("https://127.0.0.1:443/directory")
        .withLength(-1, 1024)
        .withPattern("^https?:\\/\\/[^@\\/A-Z]+?(:[1-9][0-9]{0,4})(\\/.*)?\\/directory$");
}

ArgSpec secretArgument(const char* name, const char* what) {
    return ArgSpec::positional(name, ValueKind::Text)
        .withDescription(std::string(what) + "; " + kSecretHelp)
        .withLength(1, -1)
        .asSecret();
}

// The switches of the credential registrations, from the location to the certificate password.
std::vector<ArgSpec> credentialSwitches() {
    return {
        binding::locationSwitch(),
        ArgSpec::flag({"--nosslcheck"}).withDescription("disable ssl peer verification for directory calls"),
        ArgSpec::valueSwitch({"--mtls-cert-p12"}, ValueKind::Text)
            .withDefault("")
            .withDescription("path to a mTLS p12 client certificate"),
        ArgSpec::valueSwitch({"--mtls-cert-pwd"}, ValueKind::Text)
            .withDefault("")
            .withDescription(std::string("the mTLS p12 password; ") + kSecretHelp)
            .asSecret()};
}

const CommandSpec& confInitCommand() {
    static const CommandSpec spec = binding::serverConfInitCommand("directory", kServer, kConfFolder);
    return spec;
}

const CommandSpec& confConsolidateCommand() {
    static const CommandSpec spec = binding::serverConfConsolidateCommand("directory", kServer, kConfFolder);
    return spec;
}

const CommandSpec& initCommand() {
    static const CommandSpec spec = binding::serverInitCommand("directory", kServer, kConfFolder);
    return spec;
}

const CommandSpec& registerSuperAdminCommand() {
    static const CommandSpec spec{
        {"directory", "registersuperadmin"},
        "Registers a user on the PerlanthDirectory as a super administrator.",
        {nicknameArgument(),
         ArgSpec::positional("registration_code", ValueKind::Text)
             .withDescription("a registration code retrieved from the endpoint "
                              "`/directory/api/directorysession/requestsuperadminregistrationcode`")
             .withExample("9e3b7f1d5a2c8e6b4f0d9a7c3e5b1f8d2a6c4e0b7d9f3a5e1c8b6d2f4a0e7c9b")
             .withLength(1, -1)
             .asSecret()}};
    return spec;
}

const CommandSpec& registerApiKeyCommand() {
    static const CommandSpec spec = [] {
        CommandSpec c{
            {"directory", "registerapikey"},
            "Registers API key credentials in the configuration file to access an PerlanthDirectory.",
            {nicknameArgument(), directoryUrlArgument(), secretArgument("api_key", "the API key")}};
        for (ArgSpec& s : credentialSwitches()) c.arguments.push_back(s);
        return c;
    }();
    return spec;
}

const CommandSpec& registerOidcCommand() {
    static const CommandSpec spec = [] {
        CommandSpec c{
            {"directory", "registeroidc"},
            "Registers OpenId Connect credentials in the configuration file to access an PerlanthDirectory.",
            {nicknameArgument(), directoryUrlArgument(),
             ArgSpec::positional("oidc_conf_url", ValueKind::HttpUrl)
                 .withDescription("OpenID Provider configuration url "
                                  "(https://openid.net/specs/openid-connect-discovery-1_0.html"
                                  "#ProviderConfigurationRequest)")
                 .withExample("https://my.oidc.provider/.well-known/openid-configuration")
                 .withLength(-1, 1024)
                 .withPattern("^https:\\/\\/([^\\/]*?)\\/.*$"),
             ArgSpec::positional("client_id", ValueKind::Text).withLength(1, -1),
             secretArgument("client_secret", "the client secret")}};
        for (ArgSpec& s : credentialSwitches()) c.arguments.push_back(s);
        c.arguments.push_back(ArgSpec::flag({"--noproxyforoidc"})
                                  .withDescription("disables the use of an http proxy for directory calls"));
        return c;
    }();
    return spec;
}

const CommandSpec& unregisterCommand() {
    static const CommandSpec spec{
        {"directory", "unregister"},
        "Unregisters from the configuration file the credentials associated to an PerlanthDirectory.",
        {nicknameArgument(), binding::locationSwitch()}};
    return spec;
}

const CommandSpec& listCommand() {
    static const CommandSpec spec{
        {"directory", "list"},
        "Lists PerlanthDirectories credentials registered in the configuration file.",
        {binding::locationSwitch(),
         ArgSpec::flag({"--ext-info", "--verbose", "-v"}).withDescription("print extended informations")}};
    return spec;
}

CliDirectoryCommands& group(void* context) { return *static_cast<CliDirectoryCommands*>(context); }

// The label of argument k of command, as the extraction routines name it.
std::string labelOf(const CommandSpec& command, size_t k) {
    return command.arguments[k].label(command.words.size() + 1 + k);
}

// Plain http to another host than loopback would send the credentials in clear.
bool safeDirectoryUrl(const CommandSpec& command, ParsedArguments& values, size_t k) {
    if (values.url(k).mayCarryCredentials()) return true;
    return CommandLineParser::RefuseArgument(labelOf(command, k),
                                             "plain http is accepted for a loopback host only, use https");
}

ProcessReturnCodes ConfInitHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(confInitCommand(), args, values) != PRC_Success) return PRC_InvalidArguments;
    return group(context).DirectoryConfInitImpl(values.text(0));
}

ProcessReturnCodes ConfConsolidateHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(confConsolidateCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return group(context).DirectoryConfConsolidateImpl(values.text(0));
}

ProcessReturnCodes InitHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(initCommand(), args, values) != PRC_Success) return PRC_InvalidArguments;
    return group(context).DirectoryInitImpl(values.text(0), values.integer(1));
}

ProcessReturnCodes RegisterSuperAdminHandler(const std::vector<std::string>& args, void* context,
                                             const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(registerSuperAdminCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return group(context).DirectoryRegistersuperadminImpl(values.text(0), values.text(1), cancel);
}

ProcessReturnCodes RegisterApiKeyHandler(const std::vector<std::string>& args, void* context) {
    const CommandSpec& command = registerApiKeyCommand();
    ParsedArguments values;
    if (binding::parseArguments(command, args, values) != PRC_Success ||
        !safeDirectoryUrl(command, values, 1) ||
        !ResolveSecretArgument(values.text(2), labelOf(command, 2), false) ||
        !ResolveSecretArgument(values.text(6), labelOf(command, 6), true)) {
        return PRC_InvalidArguments;
    }
    return group(context).DirectoryRegisterapikeyImpl(values.text(0), values.url(1), values.text(2),
                                                      values.text(3), values.flag(4), values.text(5),
                                                      values.text(6));
}

ProcessReturnCodes RegisterOidcHandler(const std::vector<std::string>& args, void* context) {
    const CommandSpec& command = registerOidcCommand();
    ParsedArguments values;
    if (binding::parseArguments(command, args, values) != PRC_Success ||
        !safeDirectoryUrl(command, values, 1) ||
        !ResolveSecretArgument(values.text(4), labelOf(command, 4), false) ||
        !ResolveSecretArgument(values.text(8), labelOf(command, 8), true)) {
        return PRC_InvalidArguments;
    }
    return group(context).DirectoryRegisteroidcImpl(
        values.text(0), values.url(1), values.url(2), values.text(3), values.text(4), values.text(5),
        values.flag(6), values.text(7), values.text(8), values.flag(9));
}

ProcessReturnCodes UnregisterHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(unregisterCommand(), args, values) != PRC_Success)
        return PRC_InvalidArguments;
    return group(context).DirectoryUnregisterImpl(values.text(0), values.text(1));
}

ProcessReturnCodes ListHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(listCommand(), args, values) != PRC_Success) return PRC_InvalidArguments;
    return group(context).DirectoryListImpl(values.text(0), values.flag(1));
}

}  // namespace

const std::vector<UsageEntry>& CliDirectoryCommands::Usages() {
    static const std::vector<UsageEntry> sUsages{
        UsageEntry::node("directory", "Regroups the various commands operating the PerlanthDirectory."),
        UsageEntry::node("directory/conf", "Manages the PerlanthDirectory configuration file."),
        UsageEntry::command(confInitCommand()),
        UsageEntry::command(confConsolidateCommand()),
        UsageEntry::command(initCommand()),
        UsageEntry::command(registerSuperAdminCommand()),
        UsageEntry::command(registerApiKeyCommand()),
        UsageEntry::command(registerOidcCommand()),
        UsageEntry::command(unregisterCommand()),
        UsageEntry::command(listCommand()),
    };
    return sUsages;
}

CliDirectoryCommands::CliDirectoryCommands(CommandLineParser& parser) {
    binding::registerUsages(parser, Usages());
    parser.registerCommandLine({"directory", "conf", "init"}, ConfInitHandler, this);
    parser.registerCommandLine({"directory", "conf", "consolidate"}, ConfConsolidateHandler, this);
    parser.registerCommandLine({"directory", "init"}, InitHandler, this);
    parser.registerCommandLine({"directory", "registersuperadmin"}, RegisterSuperAdminHandler, this);
    parser.registerCommandLine({"directory", "registerapikey"}, RegisterApiKeyHandler, this);
    parser.registerCommandLine({"directory", "registeroidc"}, RegisterOidcHandler, this);
    parser.registerCommandLine({"directory", "unregister"}, UnregisterHandler, this);
    parser.registerCommandLine({"directory", "list"}, ListHandler, this);
}

}  // namespace tq
