// The places the plug-in looks for its resources folder, in order, and the first that holds every
// shader catalog.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "jobrenderer/resources/GLRendererResources.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using tq::solvers::findResourcesFolder;
using tq::solvers::resourcesFolderCandidates;

// <folder>/shaders_catalog/ with the given catalogs (empty files).
std::string folderWith(const kxtest::TempFolder& tmp, const std::string& name,
                       const std::vector<std::string>& catalogs) {
    const std::string folder = tmp.path(name);
    EXPECT_TRUE(kx::kxDirUtils::MkpathUtf8(folder + "/shaders_catalog"));
    // The search tests only for existence, so the content does not matter. The temporary stream
    // closes at the end of each statement, which puts the file on disk before any search.
    for (const std::string& catalog : catalogs) std::ofstream(folder + "/shaders_catalog/" + catalog) << "{}";
    return folder;
}

TEST(ResourcesFolder, CandidatesInOrderWithoutEmptyOnes) {
    EXPECT_EQ(
        resourcesFolderCandidates("/opt/x/lib", "/env", "/usr/share/r"),
        (std::vector<std::string>{"/opt/x/share/vorlane-perlanth-cli/resources", "/env", "/usr/share/r"}));
    EXPECT_EQ(resourcesFolderCandidates("", "", "/usr/share/r"), (std::vector<std::string>{"/usr/share/r"}));
    // The parent of "/lib" is the root, so the result must keep its single leading slash.
    EXPECT_EQ(resourcesFolderCandidates("/lib", "", ""),
              (std::vector<std::string>{"/share/vorlane-perlanth-cli/resources"}));
}

TEST(ResourcesFolder, FirstCompleteCandidateOrWhatEachLacks) {
    const kxtest::TempFolder tmp("kxresources");
    const std::string both = folderWith(tmp, "both", {"zqGraphics.json", "SolverShaders.json"});
    const std::string other = folderWith(tmp, "other", {"zqGraphics.json", "SolverShaders.json"});
    const std::string half = folderWith(tmp, "half", {"zqGraphics.json"});
    // This folder is never created, so its first catalog is already the missing one.
    const std::string none = tmp.path("none");
    struct Case {
        std::vector<std::string> candidates;
        std::string found;
        std::vector<std::string> missing;
    };
    // In the second case "half" is rejected for SolverShaders.json, then "other" is complete: the
    // search stops before "both" and the noted path is dropped. In the third, each candidate
    // contributes one path, in candidate order.
    const Case cases[] = {
        {{both, other}, both, {}},
        {{half, other, both}, other, {}},
        {{none, half},
         "",
         {none + "/shaders_catalog/zqGraphics.json", half + "/shaders_catalog/SolverShaders.json"}},
        {{}, "", {}},
    };
    for (const Case& c : cases) {
        // Starts with an old entry to show that the list is emptied, even when there are no
        // candidates.
        std::vector<std::string> missing{"stale"};
        EXPECT_EQ(findResourcesFolder(c.candidates, missing), c.found);
        EXPECT_EQ(missing, c.missing);
    }
}

}  // namespace
