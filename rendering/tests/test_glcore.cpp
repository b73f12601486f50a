// GL names, error checks, the state dump and the GL configuration, on the shared headless context.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxVariant.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/gl/kxGLConfiguration.h"
#include "rendering/gl/kxGLEnumNames.h"
#include "rendering/gl/kxGLErrors.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"

TEST(GLEnumNames, TellingEntriesAndFallbackDigits) {
    struct Case {
        uint32_t value;
        const char* text;
    };
    // Names that share a value are joined by "|" in ASCII order, where digits and capitals sort
    // before the underscore: GL_MODELVIEW0_MATRIX_EXT precedes GL_MODELVIEW_MATRIX. Values without
    // a name are printed in capital hex digits, padded to four but not cut: 14 gives 0x000E and
    // 0x12345 keeps its five digits.
    const Case cases[] = {
        {0x0, "GL_NONE|GL_NO_ERROR|GL_POINTS|GL_ZERO"},
        {0x1, "GL_LINES|GL_ONE"},
        {0x4, "GL_TRIANGLES|GL_VERTEX23_BIT_PGI"},
        {0x100, "GL_ACCUM"},
        {0x500, "GL_INVALID_ENUM"},
        {0x505, "GL_OUT_OF_MEMORY"},
        {0x506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
        {0xBA6, "GL_MODELVIEW0_MATRIX_EXT|GL_MODELVIEW_MATRIX"},
        {0x1700, "GL_MODELVIEW|GL_MODELVIEW0_ARB|GL_MODELVIEW0_EXT"},
        {0x4000, "GL_LIGHT0"},
        {0x8642,
         "GL_PROGRAM_POINT_SIZE_ARB|GL_PROGRAM_POINT_SIZE_EXT|GL_VERTEX_PROGRAM_POINT_SIZE|"
         "GL_VERTEX_PROGRAM_POINT_SIZE_NV"},
        {0x884E, "GL_COMPARE_REF_DEPTH_TO_TEXTURE_EXT|GL_COMPARE_REF_TO_TEXTURE|GL_COMPARE_R_TO_TEXTURE"},
        {0x8B89, "GL_ACTIVE_ATTRIBUTES|GL_OBJECT_ACTIVE_ATTRIBUTES_ARB"},
        {0x8CA6, "GL_DRAW_FRAMEBUFFER_BINDING|GL_FRAMEBUFFER_BINDING"},
        {0x8E59, "GL_MAX_SAMPLE_MASK_WORDS_NV"},
        {0x10000, "GL_COLOR3_BIT_PGI"},
        {0x19262, "GL_RASTER_POSITION_UNCLIPPED_IBM"},
        {0x20000000,
         "GL_MULTISAMPLE_BIT_3DFX|GL_MULTISAMPLE_BIT_ARB|GL_MULTISAMPLE_BIT_EXT|GL_TEXCOORD2_BIT_PGI"},
        {0x80000000, "GL_TEXCOORD4_BIT_PGI"},
        // Fallback digits
        {14, "UNKNOWN ENUM (0x000E)"},
        {0x507, "UNKNOWN ENUM (0x0507)"},
        {0x8E5A, "UNKNOWN ENUM (0x8E5A)"},
        {0x911F, "UNKNOWN ENUM (0x911F)"},
        {0x12345, "UNKNOWN ENUM (0x12345)"},
        {0xFFFFFFFF, "UNKNOWN ENUM (0xFFFFFFFF)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kxGL::GetEnumName(c.value), c.text) << std::hex << c.value;
    }
}

TEST(GLEnumNames, RulesOverTheTable) {
    // Bit masks, booleans, newer core names and the _ARB/_EXT twins of equal value are absent.
    for (uint32_t value = 0; value < 0x10000; ++value) {
        const std::string name = kxGL::GetEnumName(value);
        for (const char* absent :
             {"GL_COLOR_BUFFER_BIT", "GL_TRUE", "GL_FALSE", "GL_UNIFORM_BUFFER|", "GL_ACTIVE_TEXTURE_ARB",
              "GL_FRAMEBUFFER_EXT", "GL_HALF_FLOAT_ARB", "_SGIX", "_APPLE", "_AMD", "GL_GEOMETRY_SHADER|"}) {
            // The added "|" closes the last name too, so an entry ending in "|" matches a name
            // that ends there and lets longer names with the same start pass. Entries without it
            // match anywhere in the text.
            EXPECT_EQ((name + "|").find(absent), std::string::npos) << name;
        }
        // 0x8E59 in the test above is the last named value of the 16-bit range; from here on each
        // value must give the fallback text. rfind with position 0 tests for a prefix.
        if (value >= 0x8E5A) {
            EXPECT_EQ(name.rfind("UNKNOWN ENUM", 0), 0u) << std::hex << value;
        }
    }
    // GL_REPLACE and its _EXT form have different values, so both stay in the table; a twin is
    // dropped only when the value is the same.
    EXPECT_EQ(kxGL::GetEnumName(0x8062), "GL_REPLACE_EXT");
    EXPECT_EQ(kxGL::GetEnumName(0x1E01), "GL_REPLACE");
    EXPECT_EQ(kxGL::GetEnumName(0x140B), "GL_HALF_FLOAT|GL_HALF_FLOAT_NV");
    EXPECT_GT(kxGL::GetEnumNameCount(), 2000u);
}

TEST(GLErrors, CheckForErrorsWritesOneLinePerCall) {
    KX_REQUIRE_GL();
    // The context is shared, so an error left pending by an earlier test would make the first
    // check below fail.
    kxGL::ClearErrors();
    kxtest::LogCapture log;
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    EXPECT_TRUE(kxGL::CheckForErrors(__FILE__, 1));
    EXPECT_TRUE(log.lines().empty());
    glEnable(0x1234);          // GL_INVALID_ENUM
    glBindTexture(0x1234, 1);  // a second pending error
    // A null file name is accepted and printed as [NullPtr].
    EXPECT_FALSE(kxGL::CheckForErrors(nullptr, 42));
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string& line = log.lines()[0];
    // Only the start of the line is compared, up to the opening brace; the text after it is not
    // pinned down.
    EXPECT_EQ(line.rfind("DEBUG:GL Error in file '[NullPtr]' at 42: GL_INVALID_ENUM\n{", 0), 0u) << line;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // A log that refuses DEBUG: errors consumed, nothing written.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    glEnable(0x1234);
    // The result still reports the error when the log refuses the message, so callers can rely on
    // it at any log level.
    EXPECT_FALSE(kxGL::CheckForErrors(__FILE__, 2));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLErrors, DumpKeysUnitsAndExclusions) {
    KX_REQUIRE_GL();
    GLuint textures[2] = {};
    glGenTextures(2, textures);
    // Two units get a binding that differs from the default, one 2D and one 3D, so that the
    // exclusion further down can remove one and keep the other. Unit 0 is selected again because
    // the dump reports the active unit.
    glActiveTexture(GL_TEXTURE10);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_3D, textures[1]);
    glActiveTexture(GL_TEXTURE0);

    kx::kxVariant dump;
    std::string error;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(kxGL::DumpOpenGLStatesToJson({}), dump, error))
        << error;
    ASSERT_TRUE(dump.isMap());
    // The exact number of top-level entries is fixed here, so adding a state to the dump or
    // removing one means changing this number.
    EXPECT_EQ(dump.toMap()->size(), 114u);
    const kx::kxVariant& units = dump.toMap()->at("GL_TEXTURE (not in default state)");
    ASSERT_TRUE(units.isMap());
    // Only units with a non-default binding are listed, so tests that ran earlier on this context
    // must not leave textures bound on other units.
    EXPECT_EQ(units.toMap()->size(), 2u);
    ASSERT_EQ(units.toMap()->count("GL_TEXTURE10"), 1u);
    EXPECT_EQ(units.toMap()->at("GL_TEXTURE10").toMap()->at("GL_TEXTURE_BINDING_2D").toInteger(),
              textures[0]);
    // The next three checks cover how values are written: enums by name, multi-part states as
    // lists, switches as booleans.
    EXPECT_EQ(dump.toMap()->at("GL_ACTIVE_TEXTURE").toString(), "GL_TEXTURE0");
    EXPECT_TRUE(dump.toMap()->at("GL_VIEWPORT").isList());
    EXPECT_TRUE(dump.toMap()->at("GL_DEPTH_TEST").isBool());

    // Exclusions: the active unit is still restored; the 2D binding leaves unit 10 out.
    glActiveTexture(GL_TEXTURE5);
    // The list holds GL_ACTIVE_TEXTURE, then GL_TEXTURE_BINDING_2D twice, then 7: a repeated entry
    // must do no harm. Unit 10 had nothing but its 2D binding and so disappears, while unit 3
    // stays through its 3D binding.
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(
        kxGL::DumpOpenGLStatesToJson({0x84E0, 0x8069, 0x8069, 7}), dump, error));
    EXPECT_EQ(dump.toMap()->count("GL_ACTIVE_TEXTURE"), 0u);
    const kx::kxVariant& units2 = dump.toMap()->at("GL_TEXTURE (not in default state)");
    EXPECT_EQ(units2.toMap()->count("GL_TEXTURE10"), 0u);
    EXPECT_EQ(units2.toMap()->count("GL_TEXTURE3"), 1u);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE5);
    glActiveTexture(GL_TEXTURE0);
    // Deleting a bound texture also resets its bindings in the current context, so units 3 and 10
    // are back at their defaults for later tests.
    glDeleteTextures(2, textures);
}

TEST(GLConfiguration, VersionTexts) {
    struct Case {
        const char* text;
        int major, minor;
    };
    // Leading blanks are skipped and the minor part is read as a whole number, so "4.60" gives 60,
    // not 6. Text that doesn't begin with a number gives 0 and 0.
    const Case cases[] = {{"4.6.0 Vendor 535.54", 4, 6},
                          {"4.60 Vendor", 4, 60},
                          {"   4.6.0 Vendor", 4, 6},
                          {"\t4.60", 4, 60},
                          {"3.3 (Core Profile) Driver", 3, 3},
                          {"OpenGL ES 3.2 Driver", 0, 0},
                          {"", 0, 0},
                          {" \t\n", 0, 0}};
    for (const Case& c : cases) {
        // Starting from -7 shows that both outputs are written even when no version can be read.
        int major = -7, minor = -7;
        kx::kxGLConfiguration::SplitGLVersionString(c.text, major, minor);
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
}

TEST(GLConfiguration, ClearedExportAndLookups) {
    kx::kxGLConfiguration configuration;
    // The map is filled beforehand to show how export treats existing keys: "gpu" is replaced,
    // even with another type, while the list under "extensions" is kept and extended, 1 + 2 = 3
    // entries.
    kx::kxVariant::kxVariantMapImpl map;
    map["gpu"] = kx::kxVariant(int64_t(3));
    map["extensions"] = kx::kxVariant(kx::kxVariant::kxVariantListImpl(std::vector<std::string>{"X"}));
    configuration.mExtensions = {"GL_ARB_a", "GL_EXT_b"};
    configuration.toVariantMap(map);
    EXPECT_EQ(map["gpu"].toString(), "Unknown Unknown");
    EXPECT_EQ(map["version"].toString(), "Unknown");
    EXPECT_EQ(map["extensions"].toList()->size(), 3u);
    EXPECT_FALSE(map["coreprofile"].toBool(true));
    EXPECT_TRUE(configuration.isSupportedExtension("GL_ARB_a"));
    // Lookups compare the whole name and respect case, so neither a lower-case spelling nor the
    // prefix "GL_ARB" matches.
    EXPECT_FALSE(configuration.isSupportedExtension("gl_arb_a"));
    EXPECT_FALSE(configuration.isSupportedExtension("GL_ARB"));
}

TEST(GLConfiguration, IndexedAndStringPathsAgree) {
    KX_REQUIRE_GL();
    kx::kxGLConfiguration indexed;
    ASSERT_TRUE(indexed.initializeGLConfiguration());
    ASSERT_TRUE(indexed.initializeGLConfiguration());  // read twice: not doubled
    EXPECT_FALSE(indexed.mExtensions.empty());
    EXPECT_TRUE(indexed.isSupportedExtension("GL_EXT_texture_filter_anisotropic"));
    // Without glGetStringi the GL_EXTENSIONS string is read (compatibility profile).
    PFNGLGETSTRINGIPROC saved = glGetStringi;
    glGetStringi = nullptr;
    kx::kxGLConfiguration fromString;
    const bool ok = fromString.initializeGLConfiguration();
    glGetStringi = saved;
    EXPECT_TRUE(ok);
    // Mesa lists them in another order on the two paths.
    std::vector<std::string> a = fromString.mExtensions, b = indexed.mExtensions;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // Comparing the sorted vectors also compares their lengths, so this is where extensions
    // doubled by the second initialization would show up.
    EXPECT_EQ(a, b);
}
