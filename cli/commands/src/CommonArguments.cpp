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

ArgSpec serverConfFileSwitch(const char* server, const char* folder) {
    return ArgSpec::valueSwitch({"--conf-file", "-c"}, ValueKind::Text)
        .withDefault("")
        .withDescription(std::string("path to the ") + server +
                         " configuration file. If left empty, it will default to '`%PROGRAMDATA%/" + folder +
                         "/conf_4_1.json`' on Windows or '`/etc/" + folder + "/conf_4_1.json`' on Linux")
        .withLength(0, 1024);
}

ArgSpec directoryNicknameArgument() {
    return ArgSpec::positional("directory_nickname", ValueKind::Text)
        .withDescription(
            "a nickname used to reference an PerlanthDirectory/credentials pair previously registered on the "
            "cli")
        .withExample("my_directory")
        .withLength(1, 64)
        .withPattern("\\S+");
}

ArgSpec pgWaitTimeoutSwitch() {
    return ArgSpec::valueSwitch({"--pg-wait-timeout"}, ValueKind::Integer)
        .withDefault("10")
        .withDescription("the maximum wait duration when testing the availability of the PostgreSQL server")
        .withMinimum(10)
        .withMaximum(360);
}

}  // namespace binding
}  // namespace tq
