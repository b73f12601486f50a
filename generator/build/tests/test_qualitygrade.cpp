/*
 * Runs computeBuildQualityGrade on hand-made statistics and checks what it writes back into the
 * same map under "quality grade". The tests start either from best(), where every sub grade is A,
 * or from an empty map, which shows how absent statistics are judged. The boundary table changes a
 * few values of a fresh best() map per case and checks one sub grade, the global grade and, where
 * given, the message. Whether a model box limit is passed matters too, so limited() supplies one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "generator/build/BuildQualityGrade.h"

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

// The path is split at dots, so a key may contain spaces, slashes or parentheses but no dot.
// Assigning to the returned reference makes the new value replace one already there, which the
// cases built on best() rely on.
void set(Map& map, const std::string& path, const kx::kxVariant& value) {
    map.editValuePath(path.c_str(), value, '.') = value;
}

// Statistics at their best value for every rule.
Map best() {
    // Several values sit just inside their limit, so that a small change tips the rule: 1999 for
    // the largest visibler volume where 2000 gives B, 51 for reused geometries where 50 gives B,
    // and 999999 for a maximum that must stay below 1000000.
    Map m;
    set(m, "geometry.source model.missing", int64_t(0));
    // Counts are stored as int64_t, while lengths and averages are doubles.
    for (const char* flag : {"Loop Detected", "Part Malformed", "Part Missing"})
        set(m, std::string("status flags.Instanciation error ") + flag + ".node (count)", int64_t(0));
    // Six kinds can be missing, but only the three metadata kinds below also get empty, retrieved
    // and reused counts.
    for (const char* kind :
         {"annotation", "structure", "attacheddocument", "instancemetadata", "partmetadata", "linkmetadata"})
        set(m, std::string("product structure.docs.") + kind + ".missing", int64_t(0));
    // Together these make 300 retrieved documents. The boundary case with 15 empty ones is
    // therefore exactly 5%, the last share that still gives B.
    for (const char* kind : {"instancemetadata", "partmetadata", "linkmetadata"}) {
        set(m, std::string("product structure.docs.") + kind + ".empty", int64_t(0));
        set(m, std::string("product structure.docs.") + kind + ".retrieved", int64_t(100));
        set(m, std::string("product structure.docs.") + kind + ".mutualized across builds", int64_t(34));
    }
    set(m, "properties.backendfullversion", "4.1.0.7186");
    set(m, "properties.generatorfullversion", "4.1.0.7186");
    // Each axis has 100 m of covered range and no gaps; the discontinuity cases add gaps on y
    // alone.
    for (const char* axis : {"x", "y", "z"}) {
        set(m, std::string("visiblers.") + axis + " visiblers range length (m).sum", 100.0);
        set(m, std::string("visiblers.") + axis + " discontinuities range length (m).sum", 0.0);
    }
    set(m, "product structure.overconfigured instance leaves", int64_t(0));
    set(m, "geometry.source model.mutualized across builds", int64_t(51));
    set(m, "geometry.instance / source model.avg", 2.0);
    set(m, "product structure.instance / part.avg", 1.5);
    set(m, "visiblers.volume (L).max", 1999.0);
    set(m, "visiblers.volume (L).avg", 999.0);
    set(m, "geometry.trl / source model.max", 999999.0);
    set(m, "geometry.trl / source model.avg", 20000.0);
    set(m, "LD static.count.instantiated trl.In", 1.0);
    set(m, "product structure.duplicated children", int64_t(0));
    set(m, "product structure.duplicated children %", 0.0);
    return m;
}

// The marker keeps an absent path apart from an empty text, since an A grade is expected to carry
// the info "".
std::string text(const Map& m, const std::string& path) {
    const kx::kxVariant* value = m.findPath(path.c_str(), '.');
    return value != nullptr ? value->toString() : "<missing>";
}
std::string grade(const Map& m, const std::string& sub) {
    return text(m, "quality grade.sub grades." + sub + ".grade");
}
std::string info(const Map& m, const std::string& sub) {
    return text(m, "quality grade.sub grades." + sub + ".info");
}

// Fills the box with its lower corner in the first three places and its upper corner in the last
// three. A default BuildParameters counts as having no limit, which makes a discontinuity weigh
// more: C instead of B.
tq::server::BuildParameters limited() {
    tq::server::BuildParameters p;
    for (int i = 0; i < 3; ++i) {
        p.modelAabbLimit[i] = -1000.0f;
        p.modelAabbLimit[i + 3] = 1000.0f;
    }
    return p;
}

TEST(QualityGrade, BestValuesGiveAPlus) {
    Map m = best();
    tq::server::computeBuildQualityGrade(m, limited());
    EXPECT_EQ(text(m, "quality grade.grade"), "A+");
    EXPECT_EQ(text(m, "quality grade.info"), "");
    const Map& subs = *m.findPath("quality grade.sub grades", '.')->toMap();
    // Guards the number of rules; a sub grade added to the computation has to be counted here and
    // given its best value in best(), or A+ is lost.
    EXPECT_EQ(subs.size(), 13u);
    for (const auto& [name, sub] : subs) {
        // at() throws on an absent key, so a sub grade without a grade or info entry fails the
        // test as well.
        EXPECT_EQ(sub.toMap()->at("grade"), kx::kxVariant("A")) << name;
        EXPECT_EQ(sub.toMap()->at("info"), kx::kxVariant("")) << name;
    }
    // The flag goes with how hard a sub grade pulls the global one down. In the cases below a B
    // for missing geometries, flagged false, gives B+, while a B for static LD, flagged true,
    // still gives A.
    EXPECT_EQ(*m.findPath("quality grade.sub grades.missing geometries.performance indicator", '.'),
              kx::kxVariant(false));
    EXPECT_EQ(*m.findPath("quality grade.sub grades.static LD.performance indicator", '.'),
              kx::kxVariant(true));
}

// Absent statistics are not all judged alike. Absent counts of missing items read as huge and give
// C, absent versions and ranges give A, and the figures quoted in the last two messages read as
// -1.
TEST(QualityGrade, AnEmptyMapGivesCMinus) {
    Map m;
    tq::server::computeBuildQualityGrade(m, tq::server::BuildParameters());
    EXPECT_EQ(text(m, "quality grade.grade"), "C-");
    EXPECT_EQ(text(m, "quality grade.info"), "Global quality grade is degraded by sub grades");
    EXPECT_EQ(grade(m, "missing geometries"), "C");
    EXPECT_EQ(info(m, "missing geometries"), "2.1G geometries are missing (more than 10)");
    EXPECT_EQ(grade(m, "instanciation errors"), "C");
    // Three absent counters of about 2.1G each add up to 6.4G. That is more than 32 bits can hold,
    // so the sum has to be made in a wider type.
    EXPECT_EQ(info(m, "instanciation errors"),
              "6.4G instanciation errors (missing children or loop) (more than 10)");
    EXPECT_EQ(grade(m, "missing documents"), "C");
    EXPECT_EQ(grade(m, "empty documents"), "C");
    EXPECT_EQ(grade(m, "3d model discontinuity"), "A");
    EXPECT_EQ(grade(m, "backend version"), "A");
    EXPECT_EQ(grade(m, "overconfigured instance leaves"), "B");
    EXPECT_EQ(info(m, "duplicated children"),
              "Found -1 duplicated children (same part instanciated with same XForm under same parent)");
    EXPECT_EQ(info(m, "trl / source model"),
              "Source models seems too big or too small, this will lead to poor rendering performances. avg "
              "-1, max "
              "-1, expecting 1000 < avg < 50000 and max < 1000000");
}

// Each case sits on or near a limit. Limits can be inclusive: 10 missing geometries are still B
// and 11 are C.
TEST(QualityGrade, RuleBoundaries) {
    struct Case {
        const char* name;
        std::function<void(Map&)> change;
        // Chooses between limited() and a default BuildParameters.
        bool limitGiven;
        const char* sub;
        const char* grade;
        const char* global;
        // An empty string is checked and means that no message is expected.
        const char* info;  // nullptr: not checked
    };
    // Builds a change that puts gaps on the y axis. The inner lambda copies the length, because it
    // runs after the outer call has returned. The share is taken of range plus gaps: 100/3 gives
    // 33.3 / 133.3 = 25%, still A, while 34 gives 34 / 134 = 25.4%, which is over the limit.
    const auto discontinuity = [](double gaps) {
        return [gaps](Map& m) { set(m, "visiblers.y discontinuities range length (m).sum", gaps); };
    };
    // Rules with two inputs are covered by pairs of cases. With an average of 600, a maximum of 2M
    // gives B and 3M gives C; an average of 200 gives C even with the maximum left at its best
    // value. With both instance ratios at 1 the grade is C, and raising one of them to 1.1 is
    // enough for B.
    const std::vector<Case> cases = {
        {"10 missing", [](Map& m) { set(m, "geometry.source model.missing", int64_t(10)); }, true,
         "missing geometries", "B", "B+", "10 geometries are missing (less than or equal to 10)"},
        {"11 missing", [](Map& m) { set(m, "geometry.source model.missing", int64_t(11)); }, true,
         "missing geometries", "C", "C+", "11 geometries are missing (more than 10)"},
        {"25% discontinuity", discontinuity(100.0 / 3.0), true, "3d model discontinuity", "A", "A+", ""},
        {"above 25%, limit given", discontinuity(34.0), true, "3d model discontinuity", "B", "A",
         "Found 3d model discontinuity 'flying parts' (more than 25% of model range)"},
        {"above 25%, no limit", discontinuity(34.0), false, "3d model discontinuity", "C", "A-",
         "Found 3d model discontinuity 'flying parts' (more than 25% of model range) without model AABB "
         "limit "
         "specified"},
        {"ratios 1 and 1",
         [](Map& m) {
             set(m, "geometry.instance / source model.avg", 1.0);
             set(m, "product structure.instance / part.avg", 1.0);
         },
         true, "instanciation ratio", "C", "A-", nullptr},
        {"ratios 1 and 1.1",
         [](Map& m) {
             set(m, "geometry.instance / source model.avg", 1.0);
             set(m, "product structure.instance / part.avg", 1.1);
         },
         true, "instanciation ratio", "B", "A", nullptr},
        {"visibler max 2000, no avg",
         [](Map& m) {
             set(m, "visiblers.volume (L).max", 2000.0);
             // Erasing the whole entry removes the average from best() together with the maximum,
             // so the maximum has to be set again afterwards. The B then rests on the maximum of
             // 2000 alone, with no average present.
             m.at("visiblers").editMap()->erase("volume (L)");
             set(m, "visiblers.volume (L).max", 2000.0);
         },
         true, "visiblers volume", "B", "A",
         "Visiblers volume seems too big, this will lead to poor visibility computations"},
        {"visibler max 50001", [](Map& m) { set(m, "visiblers.volume (L).max", 50001.0); }, true,
         "visiblers volume", "C", "A-", nullptr},
        {"trl avg 200", [](Map& m) { set(m, "geometry.trl / source model.avg", 200.0); }, true,
         "trl / source model", "C", "A-", nullptr},
        {"trl 600 / 3M",
         [](Map& m) {
             set(m, "geometry.trl / source model.avg", 600.0);
             set(m, "geometry.trl / source model.max", 3000000.0);
         },
         true, "trl / source model", "C", "A-", nullptr},
        {"trl 600 / 2M",
         [](Map& m) {
             set(m, "geometry.trl / source model.avg", 600.0);
             set(m, "geometry.trl / source model.max", 2000000.0);
         },
         true, "trl / source model", "B", "A",
         "Source models seems too big or too small, this will lead to poor rendering performances. avg 600, "
         "max 2M, "
         "expecting 1000 < avg < 50000 and max < 1000000"},
        {"duplicated share 6%",
         [](Map& m) {
             set(m, "product structure.duplicated children", int64_t(12));
             set(m, "product structure.duplicated children %", 0.06);
         },
         true, "duplicated children", "C", "A-",
         "Found 12 duplicated children (same part instanciated with same XForm under same parent) more than "
         "5% (6%)"},
        {"backend newer", [](Map& m) { set(m, "properties.backendfullversion", "4.1.0.7187"); }, true,
         "backend version", "B", "B+", "Backend version is newer than Cli version. Update is recommended."},
        {"no static LD", [](Map& m) { set(m, "LD static.count.instantiated trl.In", 0.0); }, true,
         "static LD", "B", "A", nullptr},
        {"few empty documents",
         [](Map& m) { set(m, "product structure.docs.partmetadata.empty", int64_t(15)); }, true,
         "empty documents", "B", "A", "15 empty metadata documents (less than or equal to 5%)"},
        {"little reuse",
         [](Map& m) { set(m, "geometry.source model.mutualized across builds", int64_t(50)); }, true,
         "reuse resources", "B", "A",
         "Reuse metadata documents and geometries to improve overall performances"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map for every case keeps changes from adding up, so the global grade reflects
        // this case only.
        Map m = best();
        c.change(m);
        tq::server::computeBuildQualityGrade(m, c.limitGiven ? limited() : tq::server::BuildParameters());
        EXPECT_EQ(grade(m, c.sub), c.grade);
        EXPECT_EQ(text(m, "quality grade.grade"), c.global);
        if (c.info != nullptr) {
            EXPECT_EQ(info(m, c.sub), c.info);
        }
    }
}

}  // namespace
