/*
 * Pins the version texts built into the tool and the content of its resource files: two HTML pages
 * and the table of HTTP routes. The pages are searched for the parts they must contain, while the
 * route table is parsed and checked for structure and then for exact counts. A deliberate change
 * of the version or of the routes therefore needs the expected values here changed along with it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cli/core/PerlanthCliVersion.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxSoftwareVersion.h"

namespace {

// A file that cannot be opened yields an empty text, so it shows up as failed content checks in
// the caller. Binary mode keeps line breaks as they are, which the one-line check of the route
// table needs.
std::string readResourceFile(const char* name) {
    std::ifstream file(std::string(KX_CLI_RESOURCE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(PerlanthCliVersion, Texts) {
    using PerlanthCli::Version;
    EXPECT_EQ(Version::GetMajor(), 4);
    EXPECT_EQ(Version::GetRevision(), 7186);
    EXPECT_STREQ(Version::GetDescStringMajorMinor(true), "4.1");
    EXPECT_STREQ(Version::GetDescStringMajorMinorRelease(false), "4.1.24");
    // Both values of the first flag give the same text here; the second flag adds the part after
    // '#'.
    EXPECT_STREQ(Version::GetDescStringMajorMinorReleaseRevision(true, false), "4.1.24.7186");
    EXPECT_STREQ(Version::GetDescStringMajorMinorReleaseRevision(false, false), "4.1.24.7186");
    EXPECT_STREQ(Version::GetDescStringMajorMinorReleaseRevision(false, true),
                 "4.1.24.7186 #9a016eff14406b1e");
    EXPECT_STREQ(Version::GetDescStringMajorMinorReleaseRevisionDate(),
                 "4.1.24.7186 #9a016eff14406b1e 2026-2");
    EXPECT_FALSE(Version::IsBeta() || Version::IsDebug() || Version::IsDev());
    EXPECT_EQ(kx::SoftwareVersionInfoForStream::Create<Version>("VorlanePerlanthCli").description,
              "VorlanePerlanthCli 4.1.24.7186 #9a016eff14406b1e");
}

// EXPECT lets the loops go on, so one run reports all the missing parts, each by its own text.
TEST(CliResources, PagesHoldTheirPlaceholders) {
    const std::string notFound = readResourceFile("http404.html");
    for (const char* part : {"<base href=\"BASE_URL\" >", "<title>Vorlane Perlanth</title>",
                             "static/favicon.ico", "static/common.css", "static/logo.svg", ">404<",
                             "Sorry, but the page you are looking for is not found."}) {
        EXPECT_NE(notFound.find(part), std::string::npos) << part;
    }
    const std::string error = readResourceFile("httperror.html");
    for (const char* part :
         {"static/httperror.css", "An error occurred on back-end", "id=\"tableContent\"",
          "class=\"%forbiddenclass%\"", "%source%", "%error%", "%uuid%", "%datetime%",
          "class=\"%errorinfoclass%\"", "%errorinfo%", "You can close this window or navigate to",
          "href=\"./home\">Home page<", "static/httperror.js"}) {
        EXPECT_NE(error.find(part), std::string::npos) << part;
    }
}

// Checks how the fields of each route follow from its path, and counts routes by method, by server
// and by family on the way.
TEST(CliResources, RouteTableFollowsItsRules) {
    kx::kxVariant table;
    std::string error;
    const std::string text = readResourceFile("http_api_regexp.json");
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, table, error)) << error;
    ASSERT_TRUE(table.isList());
    ASSERT_EQ(table.toList()->size(), 167u);
    std::map<std::string, int> methods, families;
    int directory = 0, proxy = 0, docindexer = 0;
    for (const kx::kxVariant& route : *table.toList()) {
        const auto& r = *route.toMap();
        ASSERT_EQ(r.size(), 5u);
        const std::string path = r.at("path").toString();
        // The length test comes first because size() - 4 would wrap around for a shorter path.
        const bool extra = path.size() >= 4 && path.compare(path.size() - 4, 4, "/{*}") == 0;
        EXPECT_EQ(r.at("allowextrapathentries").toBool(), extra) << path;
        // startwith: the literal segments up to the first placeholder; one pattern per segment after.
        std::vector<std::string> segments;
        // Dropping the leading slash avoids an empty first segment.
        std::stringstream split(path.substr(1));
        for (std::string s; std::getline(split, s, '/');) segments.push_back(s);
        // The closing {*} has neither a literal nor a pattern. For example "/a/{b}/{*}" splits
        // into a, {b} and {*}; without the last, one startwith entry and one pattern remain.
        if (extra) segments.pop_back();
        const auto& start = *r.at("startwith").toList();
        const auto& patterns = *r.at("endofpathpatterns").toList();
        // Has to be an ASSERT, since the code below indexes segments by the size of start.
        ASSERT_EQ(start.size() + patterns.size(), segments.size()) << path;
        for (size_t i = 0; i < start.size(); ++i) EXPECT_EQ(start[i].toString(), segments[i]) << path;
        // The first segment after startwith must be a placeholder, so startwith cannot stop early
        // at a literal segment.
        if (!patterns.empty()) {
            EXPECT_EQ(segments[start.size()][0], '{') << path;
        }
        // A pattern must be anchored at both ends, otherwise it could accept a segment that merely
        // contains a match.
        for (const kx::kxVariant& p : patterns) {
            const std::string pattern = p.toString();
            EXPECT_TRUE(pattern.front() == '^' && pattern.back() == '$') << path;
        }
        ASSERT_FALSE(r.at("methods").toMap()->empty());
        for (const auto& m : *r.at("methods").toMap()) {
            // A route counts once for each of its methods, so the totals below add up to 191 for
            // 167 routes.
            ++methods[m.first];
            EXPECT_FALSE(m.second.toList()->empty());
        }
        if (path.rfind("/directory/", 0) == 0) ++directory;
        if (path.rfind("/proxy/", 0) == 0) ++proxy;
        if (path.rfind("/docindexer/", 0) == 0) {
            ++docindexer;
            EXPECT_EQ(r.at("methods").toMap()->begin()->second.toList()->front().toString(),
                      "back.connector");
        }
        for (const char* family :
             {"/directory/api/backend/", "/directory/api/manage/", "/directory/api/directorysession/",
              "/directory/api/datasession/", "/directory/api/geometrypool/", "/directory/api/assets/",
              "/directory/api/docstore/", "/proxy/api/datasession/", "/proxy/api/backend/"}) {
            if (path.rfind(family, 0) == 0) ++families[family];
        }
    }
    // 138, 23 and 6 add up to the 167 routes, so no route lies outside these three prefixes.
    EXPECT_EQ(directory, 138);
    EXPECT_EQ(proxy, 23);
    EXPECT_EQ(docindexer, 6);
    EXPECT_EQ(methods, (std::map<std::string, int>{{"DELETE", 14}, {"GET", 78}, {"POST", 73}, {"PUT", 26}}));
    // The maps are compared whole: a family without routes would have no key and fail. Routes
    // outside the listed families are not counted here.
    EXPECT_EQ(families, (std::map<std::string, int>{{"/directory/api/assets/", 3},
                                                    {"/directory/api/backend/", 33},
                                                    {"/directory/api/datasession/", 9},
                                                    {"/directory/api/directorysession/", 21},
                                                    {"/directory/api/docstore/", 3},
                                                    {"/directory/api/geometrypool/", 6},
                                                    {"/directory/api/manage/", 42},
                                                    {"/proxy/api/backend/", 5},
                                                    {"/proxy/api/datasession/", 13}}));
}
}  // namespace
