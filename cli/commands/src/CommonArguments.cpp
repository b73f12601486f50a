/*
 * Builds the switch, argument and command descriptions that several commands share, so names,
 * defaults and limits are written once. The functions keep no state and return a new specification
 * at each call. The three server commands hand their server and folder on to serverConfFileSwitch,
 * which puts both into the help text, so one set of functions serves servers with different names
 * and folders.
 */
#include "cli/commands/CommonArguments.h"

namespace tq {
namespace binding {

ArgSpec locationSwitch() {
    return ArgSpec::valueSwitch({"--location", "-l"}, ValueKind::Text)
        .withDefault("auto")
        .withDescription(
            "predefined location of the configuration file. '`.`' will be in the current working directory. "
            "'`userscope`' will be in `%APPDATA%` on Windows and `~/` on Linux. '`systemscope`' will be in "
            "`%PROGRAMDATA%` on Windows and `/etc/` on Linux. '`auto` will use search path to find "
            "configuration file and will default to userscope if no existing file was found.")
        .withEnum({".", "userscope", "systemscope", "auto"});
}

// Neither pointer may be null, as both are joined into a std::string. The text begins with an
// explicit std::string because two character pointers cannot be added with +.
ArgSpec serverConfFileSwitch(const char* server, const char* folder) {
    return ArgSpec::valueSwitch({"--conf-file", "-c"}, ValueKind::Text)
        .withDefault("")
        .withDescription(std::string("path to the ") + server +
                         " configuration file. If left empty, it will default to '`%PROGRAMDATA%/" + folder +
                         "/conf_4_1.json`' on Windows or '`/etc/" + folder + "/conf_4_1.json`' on Linux")
        .withLength(0, 1024);
}

CommandSpec serverConfInitCommand(const char* group, const char* server, const char* folder) {
    return {{group, "conf", "init"},
            std::string("Initializes the ") + server + " configuration file with default fields.",
            {serverConfFileSwitch(server, folder)}};
}

CommandSpec serverConfConsolidateCommand(const char* group, const char* server, const char* folder) {
    return {{group, "conf", "consolidate"},
            std::string("Validates the content of the ") + server +
                " configuration file and ciphers all the sensitive fields. See the `cipher` CLI option to "
                "pre-cipher values.",
            {serverConfFileSwitch(server, folder)}};
}

// Unlike the two conf commands, this one works on the PostgreSQL server, so it also takes the wait
// limit.
CommandSpec serverInitCommand(const char* group, const char* server, const char* folder) {
    return {
        {group, "init"},
        std::string("Initializes/Updates ") + server +
            " resources (PostgreSQL database, folders, ...). If the PostgreSQL database does not exists, a "
            "connection to the 'postgres' database will be made to create it. This command should be "
            "executed after each binary update.",
        {serverConfFileSwitch(server, folder), pgWaitTimeoutSwitch()}};
}

// The length rule refuses an empty nickname and one above 64; the pattern asks for characters that
// are not white space.
ArgSpec directoryNicknameArgument() {
    return ArgSpec::positional("directory_nickname", ValueKind::Text)
        .withDescription(
            "a nickname used to reference an PerlanthDirectory/credentials pair previously registered on the "
            "cli")
        .withExample("my_directory")
        .withLength(1, 64)
        .withPattern("\\S+");
}

// The default equals the minimum, so a caller can only lengthen the wait, up to 360.
ArgSpec pgWaitTimeoutSwitch() {
    return ArgSpec::valueSwitch({"--pg-wait-timeout"}, ValueKind::Integer)
        .withDefault("10")
        .withDescription("the maximum wait duration when testing the availability of the PostgreSQL server")
        .withMinimum(10)
        .withMaximum(360);
}

}  // namespace binding
}  // namespace tq
