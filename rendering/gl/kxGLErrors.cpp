/*
 * Reads the OpenGL error flags and turns a table of GL states into JSON text, so that a failed
 * check is logged with the state it happened in. CheckForErrors calls DumpOpenGLStatesToJson for
 * its log line; the dump walks kStates and kTextureBindings, where each row carries the reader
 * that queries it and yields a typed value or an error text. Unsupported states raise errors of
 * their own, so the dump ends with ClearErrors. It must not call CheckForErrors, or the two could
 * recurse. The functions share the context's error flags and its active texture unit.
 */
#include "rendering/gl/kxGLErrors.h"

#include <GL/glew.h>

#include <set>
#include <sstream>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxVariant.h"
#include "rendering/gl/kxGLEnumNames.h"

namespace kxGL {

namespace {

using kx::kxVariant;

// A context that keeps reporting errors (lost, or a broken driver) must not hold the caller forever.
constexpr int kMaxErrorReads = 64;

// A failed query puts this text where the value would stand, so one unsupported state does not
// spoil the rest of the dump. A reader therefore returns either its own type or a string.
kxVariant errorText(GLenum error) { return kxVariant("Get error : " + GetEnumName(error)); }

// glIsEnabled answers GL_FALSE for an enum the context does not know, just as for a disabled
// state, so only the error flag tells the two apart. Older flags are cleared first, or they would
// be blamed on this query.
kxVariant ReadGLIsEnabled(GLenum value) {
    ClearErrors();
    const GLboolean result = glIsEnabled(value);
    const GLenum error = glGetError();
    return error != GL_NO_ERROR ? errorText(error) : kxVariant(result == GL_TRUE);
}
// Unlike ReadGLIsEnabled, this reader and the ones below do not clear older flags, so an error
// pending on entry would be reported as theirs. In a full dump the ReadGLIsEnabled rows at the top
// of kStates have emptied the flags before these run.
kxVariant ReadGLBoolean(GLenum value) {
    GLboolean result = GL_FALSE;
    glGetBooleanv(value, &result);
    const GLenum error = glGetError();
    return error != GL_NO_ERROR ? errorText(error) : kxVariant(result == GL_TRUE);
}
kxVariant ReadGLInteger(GLenum value) {
    // A failed glGet leaves its output unwritten, so the initial value keeps the variable defined
    // until the error check discards it.
    GLint result = 0;
    glGetIntegerv(value, &result);
    const GLenum error = glGetError();
    // The cast widens with sign: a GLint with all 32 bits set, as a stencil mask can be, is stored
    // as -1 and not as 4294967295.
    return error != GL_NO_ERROR ? errorText(error) : kxVariant(static_cast<int64_t>(result));
}
// For states whose value is itself a GL enum, such as GL_DEPTH_FUNC: the dump shows the name from
// GetEnumName instead of a bare number.
kxVariant ReadGLIntegerAsEnumName(GLenum value) {
    GLint result = 0;
    glGetIntegerv(value, &result);
    const GLenum error = glGetError();
    return error != GL_NO_ERROR ? errorText(error) : kxVariant(GetEnumName(static_cast<uint32_t>(result)));
}
kxVariant ReadGLFloat(GLenum value) {
    GLfloat result = 0.0f;
    glGetFloatv(value, &result);
    const GLenum error = glGetError();
    // Widening keeps the float's exact value, so 0.1f shows up as about 0.100000001 and not as
    // 0.1.
    return error != GL_NO_ERROR ? errorText(error) : kxVariant(static_cast<double>(result));
}
// N must be at least the number of floats GL writes for the state, because glGetFloatv is not told
// the array size and would write past it. GL_DEPTH_RANGE writes 2, the two colour states write 4.
template <int N>
kxVariant ReadGLFloatN(GLenum value) {
    GLfloat result[N] = {};
    glGetFloatv(value, result);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) return errorText(error);
    kxVariant::kxVariantListImpl list;
    for (GLfloat component : result) list.emplace_back(static_cast<double>(component));
    return kxVariant(list);
}
kxVariant ReadGLFloat2(GLenum value) { return ReadGLFloatN<2>(value); }
kxVariant ReadGLFloat4(GLenum value) { return ReadGLFloatN<4>(value); }
kxVariant ReadGLBoolean4(GLenum value) {
    GLboolean result[4] = {};
    glGetBooleanv(value, result);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) return errorText(error);
    kxVariant::kxVariantListImpl list;
    for (GLboolean component : result) list.emplace_back(component == GL_TRUE);
    return kxVariant(list);
}
// The array must hold four ints: GL_SCISSOR_BOX and GL_VIEWPORT are each written as x, y, width
// and height.
kxVariant ReadGLInteger4(GLenum value) {
    GLint result[4] = {};
    glGetIntegerv(value, result);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) return errorText(error);
    kxVariant::kxVariantListImpl list;
    for (GLint component : result) list.emplace_back(static_cast<int64_t>(component));
    return kxVariant(list);
}

using Reader = kxVariant (*)(GLenum);
// One row of the dump: key becomes the JSON key, value is both the enum handed to reader and the
// number matched against the exclude list.
struct State {
    const char* key;
    unsigned value;
    Reader reader;
};

// The reader of a row must fit the amount of data GL returns for that enum; a one-value reader on
// a four-value state would overrun its local variable. Keep the ReadGLIsEnabled rows first, since
// their ClearErrors call gives the later readers empty flags.
const State kStates[] = {
    {"GL_DEPTH_CLAMP", 0x864F, ReadGLIsEnabled},
    {"GL_DEBUG_OUTPUT", 0x92E0, ReadGLIsEnabled},
    {"GL_DEBUG_OUTPUT_SYNCHRONOUS", 0x8242, ReadGLIsEnabled},
    {"GL_FRAMEBUFFER_SRGB", 0x8DB9, ReadGLIsEnabled},
    {"GL_MULTISAMPLE", 0x809D, ReadGLIsEnabled},
    {"GL_PRIMITIVE_RESTART", 0x8F9D, ReadGLIsEnabled},
    {"GL_PRIMITIVE_RESTART_FIXED_INDEX", 0x8D69, ReadGLIsEnabled},
    {"GL_SAMPLE_ALPHA_TO_COVERAGE", 0x809E, ReadGLIsEnabled},
    {"GL_SAMPLE_ALPHA_TO_ONE", 0x809F, ReadGLIsEnabled},
    {"GL_SAMPLE_COVERAGE", 0x80A0, ReadGLIsEnabled},
    {"GL_SAMPLE_MASK", 0x8E51, ReadGLIsEnabled},
    {"GL_TEXTURE_CUBE_MAP_SEAMLESS", 0x884F, ReadGLIsEnabled},
    {"GL_ACTIVE_TEXTURE", 0x84E0, ReadGLIntegerAsEnumName},
    {"GL_ARRAY_BUFFER_BINDING", 0x8894, ReadGLInteger},
    {"GL_BLEND", 0x0BE2, ReadGLBoolean},
    {"GL_BLEND_COLOR", 0x8005, ReadGLFloat4},
    {"GL_BLEND_DST_ALPHA", 0x80CA, ReadGLIntegerAsEnumName},
    {"GL_BLEND_DST_RGB", 0x80C8, ReadGLIntegerAsEnumName},
    {"GL_BLEND_EQUATION_RGB", 0x8009, ReadGLIntegerAsEnumName},
    {"GL_BLEND_EQUATION_ALPHA", 0x883D, ReadGLIntegerAsEnumName},
    {"GL_BLEND_SRC_ALPHA", 0x80CB, ReadGLIntegerAsEnumName},
    {"GL_BLEND_SRC_RGB", 0x80C9, ReadGLIntegerAsEnumName},
    {"GL_COLOR_CLEAR_VALUE", 0x0C22, ReadGLFloat4},
    {"GL_COLOR_LOGIC_OP", 0x0BF2, ReadGLBoolean},
    {"GL_COLOR_WRITEMASK", 0x0C23, ReadGLBoolean4},
    {"GL_CULL_FACE", 0x0B44, ReadGLBoolean},
    {"GL_CULL_FACE_MODE", 0x0B45, ReadGLIntegerAsEnumName},
    {"GL_CURRENT_PROGRAM", 0x8B8D, ReadGLInteger},
    {"GL_DEPTH_CLEAR_VALUE", 0x0B73, ReadGLFloat},
    {"GL_DEPTH_FUNC", 0x0B74, ReadGLIntegerAsEnumName},
    {"GL_DEPTH_RANGE", 0x0B70, ReadGLFloat2},
    {"GL_DEPTH_TEST", 0x0B71, ReadGLBoolean},
    {"GL_DEPTH_WRITEMASK", 0x0B72, ReadGLBoolean},
    {"GL_DITHER", 0x0BD0, ReadGLBoolean},
    {"GL_DOUBLEBUFFER", 0x0C32, ReadGLBoolean},
    {"GL_DRAW_BUFFER", 0x0C01, ReadGLIntegerAsEnumName},
    {"GL_DRAW_FRAMEBUFFER_BINDING", 0x8CA6, ReadGLInteger},
    {"GL_READ_FRAMEBUFFER_BINDING", 0x8CAA, ReadGLInteger},
    {"GL_ELEMENT_ARRAY_BUFFER_BINDING", 0x8895, ReadGLInteger},
    {"GL_FRAGMENT_SHADER_DERIVATIVE_HINT", 0x8B8B, ReadGLIntegerAsEnumName},
    {"GL_LINE_SMOOTH", 0x0B20, ReadGLBoolean},
    {"GL_LINE_SMOOTH_HINT", 0x0C52, ReadGLIntegerAsEnumName},
    {"GL_LINE_WIDTH", 0x0B21, ReadGLFloat},
    {"GL_LAYER_PROVOKING_VERTEX", 0x825E, ReadGLInteger},
    {"GL_LOGIC_OP_MODE", 0x0BF0, ReadGLIntegerAsEnumName},
    {"GL_PACK_ALIGNMENT", 0x0D05, ReadGLInteger},
    {"GL_PACK_IMAGE_HEIGHT", 0x806C, ReadGLInteger},
    {"GL_PACK_LSB_FIRST", 0x0D01, ReadGLBoolean},
    {"GL_PACK_ROW_LENGTH", 0x0D02, ReadGLInteger},
    {"GL_PACK_SKIP_IMAGES", 0x806B, ReadGLInteger},
    {"GL_PACK_SKIP_PIXELS", 0x0D04, ReadGLInteger},
    {"GL_PACK_SKIP_ROWS", 0x0D03, ReadGLInteger},
    {"GL_PACK_SWAP_BYTES", 0x0D00, ReadGLBoolean},
    {"GL_PIXEL_PACK_BUFFER_BINDING", 0x88ED, ReadGLInteger},
    {"GL_PIXEL_UNPACK_BUFFER_BINDING", 0x88EF, ReadGLInteger},
    {"GL_POINT_FADE_THRESHOLD_SIZE", 0x8128, ReadGLFloat},
    {"GL_PRIMITIVE_RESTART_INDEX", 0x8F9E, ReadGLInteger},
    {"GL_PROGRAM_PIPELINE_BINDING", 0x825A, ReadGLInteger},
    {"GL_PROGRAM_POINT_SIZE", 0x8642, ReadGLBoolean},
    {"GL_PROVOKING_VERTEX", 0x8E4F, ReadGLIntegerAsEnumName},
    {"GL_POINT_SIZE", 0x0B11, ReadGLFloat},
    {"GL_POINT_SIZE_GRANULARITY", 0x0B13, ReadGLFloat},
    {"GL_POLYGON_OFFSET_FACTOR", 0x8038, ReadGLFloat},
    {"GL_POLYGON_OFFSET_UNITS", 0x2A00, ReadGLFloat},
    {"GL_POLYGON_OFFSET_FILL", 0x8037, ReadGLBoolean},
    {"GL_POLYGON_OFFSET_LINE", 0x2A02, ReadGLBoolean},
    {"GL_POLYGON_OFFSET_POINT", 0x2A01, ReadGLBoolean},
    {"GL_POLYGON_SMOOTH", 0x0B41, ReadGLBoolean},
    {"GL_POLYGON_SMOOTH_HINT", 0x0C53, ReadGLIntegerAsEnumName},
    {"GL_READ_BUFFER", 0x0C02, ReadGLIntegerAsEnumName},
    {"GL_RENDERBUFFER_BINDING", 0x8CA7, ReadGLInteger},
    {"GL_SAMPLER_BINDING", 0x8919, ReadGLInteger},
    {"GL_SCISSOR_BOX", 0x0C10, ReadGLInteger4},
    {"GL_SCISSOR_TEST", 0x0C11, ReadGLBoolean},
    {"GL_SHADER_COMPILER", 0x8DFA, ReadGLBoolean},
    {"GL_SHADER_STORAGE_BUFFER_BINDING", 0x90D3, ReadGLInteger},
    {"GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT", 0x90DF, ReadGLInteger},
    {"GL_SMOOTH_LINE_WIDTH_GRANULARITY", 0x0B23, ReadGLFloat},
    {"GL_STENCIL_BACK_FAIL", 0x8801, ReadGLIntegerAsEnumName},
    {"GL_STENCIL_BACK_FUNC", 0x8800, ReadGLIntegerAsEnumName},
    {"GL_STENCIL_BACK_PASS_DEPTH_FAIL", 0x8802, ReadGLIntegerAsEnumName},
    {"GL_STENCIL_BACK_PASS_DEPTH_PASS", 0x8803, ReadGLIntegerAsEnumName},
    {"GL_STENCIL_BACK_REF", 0x8CA3, ReadGLInteger},
    {"GL_STENCIL_BACK_VALUE_MASK", 0x8CA4, ReadGLInteger},
    {"GL_STENCIL_BACK_WRITEMASK", 0x8CA5, ReadGLInteger},
    {"GL_STENCIL_CLEAR_VALUE", 0x0B91, ReadGLInteger},
    {"GL_STENCIL_FAIL", 0x0B94, ReadGLIntegerAsEnumName},
    {"GL_STENCIL_FUNC", 0x0B92, ReadGLIntegerAsEnumName},
    {"GL_STENCIL_PASS_DEPTH_FAIL", 0x0B95, ReadGLIntegerAsEnumName},
    {"GL_STENCIL_PASS_DEPTH_PASS", 0x0B96, ReadGLIntegerAsEnumName},
    {"GL_STENCIL_REF", 0x0B97, ReadGLInteger},
    {"GL_STENCIL_TEST", 0x0B90, ReadGLBoolean},
    {"GL_STENCIL_VALUE_MASK", 0x0B93, ReadGLInteger},
    {"GL_STENCIL_WRITEMASK", 0x0B98, ReadGLInteger},
    {"GL_STEREO", 0x0C33, ReadGLBoolean},
    {"GL_SUBPIXEL_BITS", 0x0D50, ReadGLInteger},
    {"GL_TEXTURE_COMPRESSION_HINT", 0x84EF, ReadGLIntegerAsEnumName},
    {"GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT", 0x919F, ReadGLInteger},
    {"GL_TRANSFORM_FEEDBACK_BUFFER_BINDING", 0x8C8F, ReadGLInteger},
    {"GL_UNIFORM_BUFFER_BINDING", 0x8A28, ReadGLInteger},
    {"GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT", 0x8A34, ReadGLInteger},
    {"GL_UNPACK_ALIGNMENT", 0x0CF5, ReadGLInteger},
    {"GL_UNPACK_IMAGE_HEIGHT", 0x806E, ReadGLInteger},
    {"GL_UNPACK_LSB_FIRST", 0x0CF1, ReadGLBoolean},
    {"GL_UNPACK_ROW_LENGTH", 0x0CF2, ReadGLInteger},
    {"GL_UNPACK_SKIP_IMAGES", 0x806D, ReadGLInteger},
    {"GL_UNPACK_SKIP_PIXELS", 0x0CF4, ReadGLInteger},
    {"GL_UNPACK_SKIP_ROWS", 0x0CF3, ReadGLInteger},
    {"GL_UNPACK_SWAP_BYTES", 0x0CF0, ReadGLBoolean},
    {"GL_VERTEX_ARRAY_BINDING", 0x85B5, ReadGLInteger},
    {"GL_VIEWPORT", 0x0BA2, ReadGLInteger4},
    {"GL_VIEWPORT_INDEX_PROVOKING_VERTEX", 0x825F, ReadGLInteger},
    {"GL_VIEWPORT_SUBPIXEL_BITS", 0x825C, ReadGLInteger},
};
// Adding or removing a row stops the build here until the count is changed too.
static_assert(sizeof(kStates) / sizeof(kStates[0]) == 113, "the dump holds 113 states");

// Kept apart from kStates because these answers depend on the active texture unit: the dump reads
// this table once for each unit. A binding of 0 means that no named texture is bound to that
// target.
const State kTextureBindings[] = {
    {"GL_TEXTURE_BINDING_1D", 0x8068, ReadGLInteger},
    {"GL_TEXTURE_BINDING_1D_ARRAY", 0x8C1C, ReadGLInteger},
    {"GL_TEXTURE_BINDING_2D", 0x8069, ReadGLInteger},
    {"GL_TEXTURE_BINDING_2D_ARRAY", 0x8C1D, ReadGLInteger},
    {"GL_TEXTURE_BINDING_2D_MULTISAMPLE", 0x9104, ReadGLInteger},
    {"GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY", 0x9105, ReadGLInteger},
    {"GL_TEXTURE_BINDING_3D", 0x806A, ReadGLInteger},
    {"GL_TEXTURE_BINDING_BUFFER", 0x8C2C, ReadGLInteger},
    {"GL_TEXTURE_BINDING_CUBE_MAP", 0x8514, ReadGLInteger},
    {"GL_TEXTURE_BINDING_RECTANGLE", 0x84F6, ReadGLInteger},
};

}  // namespace

// One glGetError call returns and resets a single flag, and several can be set at once, hence the
// loop. After kMaxErrorReads reads it gives up, so flags may still be set on return.
void ClearErrors() {
    for (int i = 0; i < kMaxErrorReads; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR || error == GL_CONTEXT_LOST) {
            return;
        }
    }
}

// The result tells whether an error was pending on entry. It is false even though the flags have
// been drained by then, so a second call right after it normally returns true.
bool CheckForErrors(const char* file, unsigned line) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) {
        return true;
    }
    // With DEBUG on, the dump's closing ClearErrors also drains the flags that were still waiting,
    // so the next read normally ends the loop after one log line. With DEBUG refused there is no
    // dump, and this loop does the draining itself.
    for (int i = 0; i < kMaxErrorReads && error != GL_NO_ERROR; ++i) {
        // A null msInstance counts as enabled and must be tested first, before isEnabled is called
        // through it. The dump sits inside this branch because it costs hundreds of GL calls.
        if (kx::kxLog::msInstance == nullptr || kx::kxLog::msInstance->isEnabled(kx::kxLogDebug)) {
            kx::kxLogObject(kx::kxLogDebug, "gl", kx::kxLog::msInstance)
                << "GL Error in file '" << (file != nullptr ? file : "[NullPtr]") << "' at " << line << ": "
                << GetEnumName(error) << "\n"
                << DumpOpenGLStatesToJson({});
        }
        // Further reads would not reach GL_NO_ERROR on a lost context.
        if (error == GL_CONTEXT_LOST) {
            break;
        }
        error = glGetError();
    }
    return false;
}

std::string DumpOpenGLStatesToJson(const std::initializer_list<unsigned>& exclude) {
    const std::set<unsigned> excluded(exclude.begin(), exclude.end());
    kxVariant::kxVariantMapImpl top;
    for (const State& state : kStates) {
        if (excluded.count(state.value) == 0) {
            // A reader that fails still adds its key, with the error text as value; only excluded
            // states are absent.
            top[state.key] = state.reader(state.value);
        }
    }
    // Saved before the loop below switches units. GL reports the active unit as an enum,
    // GL_TEXTURE0 plus the index, so the value can go back to glActiveTexture as it is.
    GLint activeUnit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    // Stays 0 if the query fails, which skips the unit loop.
    GLint unitCount = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &unitCount);
    kxVariant::kxVariantMapImpl units;
    for (GLint i = 0; i < unitCount; ++i) {
        kxVariant::kxVariantMapImpl unit;
        // The unit enums are consecutive: i = 3 gives 0x84C0 + 3 = 0x84C3, GL_TEXTURE3.
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        for (const State& binding : kTextureBindings) {
            if (excluded.count(binding.value) == 0) {
                unit[binding.key] = binding.reader(binding.value);
            }
        }
        // Only a nonzero integer marks the unit as in use. Error texts are not integers, so a unit
        // with nothing but failed queries is left out, and so is one whose only bound targets are
        // excluded.
        bool nonDefault = false;
        for (const auto& entry : unit) {
            if (entry.second.isInteger() && entry.second.toInteger() != 0) {
                nonDefault = true;
                break;
            }
        }
        if (nonDefault) {
            std::ostringstream key;
            // A new stream takes the global locale, which could put group separators into the
            // number; the key is formatted with msCplusLocale instead.
            key.imbue(kx::kxStringUtils::msCplusLocale);
            key << "GL_TEXTURE" << i;
            units[key.str()] = kxVariant(unit);
        }
    }
    // Without this the caller's next texture calls would go to the last unit visited.
    glActiveTexture(static_cast<GLenum>(activeUnit));
    top["GL_TEXTURE (not in default state)"] = kxVariant(units);
    // Drops errors raised by the unit switching and limit queries, so the caller's next check does
    // not see them.
    ClearErrors();
    std::string text;
    kx::json::Json2Variant::Convert(top, text, false);
    return text;
}

}  // namespace kxGL
