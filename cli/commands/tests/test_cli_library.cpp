/*
 * Starts and stops the CLI library in nested pairs and watches two process-wide effects, the log
 * instance and the registered resources. Both must appear with the first start and go away only
 * with the stop that balances it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/commands/CliLibrary.h"
#include "cli/core/CliResources.h"
#include "kxOpenSSL/kxSha256.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxResources.h"
#include "kxSystem/kxSoftwareVersion.h"

namespace {

std::string readResourceFile(const char* name) {
    // A file that cannot be opened yields an empty string, which then shows up as a content
    // mismatch in the caller.
    std::ifstream file(std::string(KX_CLI_RESOURCE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CliLibrary, StartUpIsCountedAndRegistersTheResources) {
    const char* const names[] = {"#/commonhttp/http404.html", "#/commonhttp/httperror.html",
                                 "#/diag/http_api_regexp.json"};
    const char* const files[] = {"http404.html", "httperror.html", "http_api_regexp.json"};
    std::string text;
    // Nothing may be registered before the start, otherwise the later lookups would not prove that
    // the start did it.
    ASSERT_FALSE(kx::rc::GetResource(names[0], text));
    tq::initializePerlanthCliLibrary();
    // The second start raises the count to two, so the first stop below must leave everything in
    // place.
    tq::initializePerlanthCliLibrary();
    EXPECT_NE(kx::kxLog::msInstance, nullptr);
    EXPECT_EQ(kx::GetSoftwareVersionForStream().description,
              "VorlanePerlanthCli 4.1.24.7186 #9a016eff14406b1e");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(kx::rc::GetResource(names[i], text)) << names[i];
        EXPECT_EQ(text, readResourceFile(files[i])) << names[i];
        std::string digest;
        ASSERT_TRUE(kx::rc::GetResourceDigest(names[i], digest));
        EXPECT_EQ(digest, kxOpenSSL::sha256Hex(text.data(), text.size())) << names[i];
    }
    // This pair goes up and back down on top of the library's own registration, so the resources
    // stay.
    tq::registerCliResources();
    tq::unregisterCliResources();
    EXPECT_TRUE(kx::rc::GetResource(names[1], text)) << "an extra registration only counts";
    tq::terminatePerlanthCliLibrary();
    EXPECT_TRUE(kx::rc::GetResource(names[1], text)) << "the nested stop does nothing";
    tq::terminatePerlanthCliLibrary();
    EXPECT_FALSE(kx::rc::GetResource(names[1], text));
    EXPECT_EQ(kx::kxLog::msInstance, nullptr);
    tq::terminatePerlanthCliLibrary();  // unbalanced: nothing happens
}

}  // namespace
