/*
 * Checks the command table returned by tq::CliCliCommands::Usages(), first the paths and their
 * order, then the usage line, option text or description of single entries picked by index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/CliCliCommands.h"

namespace {

TEST(CliCliCommands, DocumentationTable) {
    const auto& usages = tq::CliCliCommands::Usages();
    std::vector<std::string> paths;
    for (const auto& u : usages) paths.push_back(u.path);
    // The full order is compared first because the checks below address entries by position: 3 is
    // cipher, 6 is cli/conf/init, 8 is cli/conf/searchpath.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"version", "help", "systeminfo", "cipher", "cli", "cli/conf",
                                        "cli/conf/init", "cli/conf/consolidate", "cli/conf/searchpath"}));
    EXPECT_EQ(usages[3].usageLine, "[--value|-v <val>]");
    EXPECT_EQ(usages[3].optionDoc,
              "--value|-v <val>:\n\tmaxLength : 1024\n\tminLength : 1\n\tpattern : ^(?!cipher=).*$");
    // The joined text is empty only if all three parts are, so one comparison covers a pure group
    // entry.
    EXPECT_EQ(usages[4].usageLine + usages[4].optionDoc + usages[4].description, "");
    EXPECT_EQ(usages[5].description, "Manages the configuration file of the PerlanthCLI.");
    EXPECT_EQ(usages[8].usageLine + usages[8].optionDoc, "");
    EXPECT_EQ(usages[6].usageLine, "[--location|-l <.|userscope|systemscope|auto>]");
    // Entries 6 and 7, init and consolidate, must document their options identically.
    EXPECT_EQ(usages[6].optionDoc, usages[7].optionDoc);
    EXPECT_EQ(usages[1].optionDoc,
              "--description|-d:\n\tdefault : False\n\tdescription : display command description");
    EXPECT_EQ(usages[2].optionDoc,
              "--output-file|-o <val>:\n\tdefault : \n\tdescription : instead of stdout, specifies a "
              "destination file "
              "within which the report should be written");
}

}  // namespace
