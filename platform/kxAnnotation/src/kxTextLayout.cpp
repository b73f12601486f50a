/*
 * Lays out styled text as glyph boxes and packs the glyph bitmaps into one RGBA image.
 * convertTextArea gets a Font for each segment through fontconfig and FreeType, and the Font loads
 * and caches glyphs at a fixed pixel size that the layout scales to drawing units. PackGlyphs then
 * places those glyphs, which carry bitmaps only if the converter was created with raster behaviour
 * 2. Layout results and atlas keys are raw pointers into the font caches, so the
 * TextSegmentToGlyph must outlive them.
 */
#include "kxAnnotation/kxTextLayout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "kxSystem/kxLogObject.h"

namespace kx {
namespace text {

// Estimates the size without opening a font. Widths add up along a line, the tallest segment sets
// the line height, and the area takes the widest line and the sum of the heights.
std::pair<float, float> TextSegmentToGlyph::computeTextAreaSize(const TextArea& area,
                                                                const std::vector<TextProperties>& properties,
                                                                std::vector<LineInfo>& lineInfos) const {
    lineInfos.clear();
    float width = 0;
    float height = 0;
    for (const std::vector<TextSegment>& line : area.lines) {
        LineInfo info;
        for (const TextSegment& segment : line) {
            // A segment whose index is outside the property list adds nothing to its line.
            if (segment.properties < 0 || size_t(segment.properties) >= properties.size()) {
                continue;
            }
            const float size = properties[size_t(segment.properties)].size * mScale;
            // text.size() counts bytes, so multi-byte characters count more than once. Four ASCII
            // letters at size 10 and scale 1 give 0.6 * 10 * 4 = 24.
            info.width += 0.6f * size * float(segment.text.size());
            if (size > info.height) info.height = size;
        }
        lineInfos.push_back(info);
        if (info.width > width) width = info.width;
        height += info.height;
    }
    return {width, height};
}

namespace {

// fontconfig's configuration is process-wide; its calls are serialised.
std::mutex& fontconfigMutex() {
    static std::mutex mutex;
    return mutex;
}

struct ResolvedFont {
    std::string file;
    int index = 0;
    std::string family;
    bool strong = false;  // the match is a family the name strongly binds to
};

// Finds the font file for a family name. fontconfig nearly always offers some font, so a true
// result does not mean the family exists; out.strong tells whether the match is one the name
// really stands for.
bool resolveFamily(const std::string& family, ResolvedFont& out) {
    std::lock_guard<std::mutex> lock(fontconfigMutex());
    FcConfig* config = FcConfigGetCurrent();
    if (config == nullptr) {
        return false;
    }
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return false;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Substitution adds aliases and fallback families to the pattern. It has to come before
    // FcFontMatch, and before the bindings are read below.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    std::vector<std::string> strongFamilies;
    FcValue value;
    FcValueBinding binding;
    // Collects the families not bound weakly, which are the requested name and its close aliases.
    // The strings are copied because the pattern is destroyed before they are compared.
    for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
        if (value.type == FcTypeString && binding != FcValueBindingWeak) {
            strongFamilies.emplace_back(reinterpret_cast<const char*>(value.u.s));
        }
    }
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return false;
    }
    // Both strings belong to match, so they are copied into out before match is destroyed.
    FcChar8* file = nullptr;
    FcChar8* matched = nullptr;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr;
    if (found) {
        out.file = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &out.index) != FcResultMatch) {
            out.index = 0;
        }
        if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched != nullptr) {
            out.family = reinterpret_cast<const char*>(matched);
        }
        // Family names are compared without regard to case. If only a weakly bound fallback
        // matched, strong stays false and the caller uses the default family.
        out.strong = std::any_of(strongFamilies.begin(), strongFamilies.end(), [&](const std::string& name) {
            return strcasecmp(name.c_str(), out.family.c_str()) == 0;
        });
    }
    FcPatternDestroy(match);
    return found;
}

// Next code point of UTF-8 text from at; malformed bytes give U+FFFD and advance by one.
uint32_t nextCodePoint(const std::string& text, size_t& at) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    // The leading bits give the sequence length; 0 marks a stray continuation byte or an invalid
    // lead.
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || at + size_t(length) > text.size()) {
        ++at;
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3, the mask 0x0F leaves
    // 2, and the two following bytes make it 0x82 and then 0x20AC.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(at + size_t(k));
        if ((next & 0xC0) != 0x80) {
            // Steps over the lead byte only, so the byte that broke the sequence is examined again
            // as a possible start.
            ++at;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
    }
    at += size_t(length);
    return code;
}

}  // namespace

struct TextSegmentToGlyph::Library {
    FT_Library library = nullptr;
    ~Library() {
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

struct Font::Face {
    FT_Face face = nullptr;
    ~Face() {
        if (face != nullptr) FT_Done_Face(face);
    }
};

Font::~Font() = default;

// Code points below 256 are answered from a plain array, others from the map. The map owns the
// glyphs, and the array merely repeats its pointers.
const Font::Glyph* Font::glyph(uint32_t codePoint) {
    if (codePoint < 256 && mByteKnown[codePoint]) {
        return mByteGlyphs[codePoint];
    }
    auto known = mGlyphs.find(codePoint);
    // A stored null is an answer too: it marks a glyph that failed to load and is not tried again.
    if (known != mGlyphs.end()) {
        return known->second.get();
    }
    const Glyph* loaded = load(codePoint);
    if (codePoint < 256) {
        mByteGlyphs[codePoint] = loaded;
        mByteKnown[codePoint] = true;
    }
    return loaded;
}

const Font::Glyph* Font::load(uint32_t codePoint) {
    FT_Face face = mFace->face;
    const FT_Int32 flags = mRasters ? FT_LOAD_RENDER : FT_LOAD_DEFAULT;
    // A character the font lacks does not fail here, as FreeType then loads the font's
    // missing-glyph shape.
    if (FT_Load_Char(face, codePoint, flags) != 0) {
        mGlyphs[codePoint] = nullptr;
        return nullptr;
    }
    std::unique_ptr<Glyph> glyph(new Glyph());
    glyph->codePoint = codePoint;
    // FreeType gives the advance in 1/64 pixel, so 640 means 10 pixels.
    glyph->advance = float(face->glyph->advance.x) / 64.0f;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    // A blank such as a space has no pixels; it keeps its advance and an empty bitmap, and
    // PackGlyphs passes over it.
    if (mRasters && bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.buffer != nullptr) {
        glyph->width = int(bitmap.width);
        glyph->height = int(bitmap.rows);
        glyph->left = face->glyph->bitmap_left;
        glyph->top = face->glyph->bitmap_top;
        glyph->bitmap.resize(size_t(glyph->width) * size_t(glyph->height));
        for (int row = 0; row < glyph->height; ++row) {
            // Copied row by row because FreeType's rows may be padded to a pitch larger than the
            // width, while ours are tight.
            std::copy_n(bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch, glyph->width,
                        glyph->bitmap.begin() + std::ptrdiff_t(row) * glyph->width);
        }
    }
    const Glyph* result = glyph.get();
    mGlyphs[codePoint] = std::move(glyph);
    return result;
}

TextSegmentToGlyph::TextSegmentToGlyph(int rasterLoadBehaviour, float scale)
    : mRasterLoadBehaviour(rasterLoadBehaviour), mScale(scale) {}

TextSegmentToGlyph::~TextSegmentToGlyph() {
    mFontsByFile.clear();  // faces before their library
}

// The returned Font belongs to mFontsByFile. Results are remembered by family, null included, so a
// missing font is looked up and logged once.
Font* TextSegmentToGlyph::font(const std::string& requested) {
    const std::string family = requested.empty() ? std::string(kDefaultFamily) : requested;
    auto known = mFontsByFamily.find(family);
    if (known != mFontsByFamily.end()) {
        return known->second;
    }
    ResolvedFont resolved;
    bool found = resolveFamily(family, resolved);
    // The default family is exempt from this test, which ends the recursion below after one step
    // even if it is not installed either.
    if (found && !resolved.strong && family != kDefaultFamily) {
        KX_LOG_WARNING("text") << "Font family \"" << family << "\" is not installed, using \""
                               << kDefaultFamily << "\"";
        Font* fallback = font(kDefaultFamily);
        mFontsByFamily[family] = fallback;
        return fallback;
    }
    Font* result = nullptr;
    if (found) {
        // One file can hold several faces, so the index is part of the key. Families that resolve
        // to the same face share one Font and its glyphs.
        const std::string key = resolved.file + "#" + std::to_string(resolved.index);
        auto loaded = mFontsByFile.find(key);
        if (loaded != mFontsByFile.end()) {
            result = loaded->second.get();
        } else {
            if (!mLibrary) {
                mLibrary.reset(new Library());
                if (FT_Init_FreeType(&mLibrary->library) != 0) {
                    // The Library object stays in place with a null handle, so the start of
                    // FreeType is not retried and later fonts fail at the check below.
                    mLibrary->library = nullptr;
                }
            }
            std::unique_ptr<Font> font(new Font());
            font->mFace.reset(new Font::Face());
            // At least one pixel, however small the scale.
            const int pixels = std::max(1, int(std::lround(float(kPixelsPerEm) * mScale)));
            if (mLibrary->library != nullptr &&
                FT_New_Face(mLibrary->library, resolved.file.c_str(), resolved.index, &font->mFace->face) ==
                    0 &&
                FT_Set_Pixel_Sizes(font->mFace->face, 0, FT_UInt(pixels)) == 0) {
                FT_Face face = font->mFace->face;
                font->mFile = resolved.file;
                font->mFamily = resolved.family;
                font->mPixelsPerEm = pixels;
                font->mRasters = mRasterLoadBehaviour == 2;
                // The underline position is in font units. With 2048 units an em and 64 pixels,
                // -256 becomes -8 pixels, below the baseline.
                const float unitsToPixels =
                    face->units_per_EM > 0 ? float(pixels) / float(face->units_per_EM) : 0;
                font->mUnderline = float(face->underline_position) * unitsToPixels;
                font->mLineHeight = float(face->size->metrics.height) / 64.0f;
                result = font.get();
                mFontsByFile[key] = std::move(font);
            }
        }
    }
    if (result == nullptr) {
        KX_LOG_WARNING("text") << "Fail to load a font for the family \"" << family << "\"";
    }
    mFontsByFamily[family] = result;
    return result;
}

// Appends to glyphs without clearing it, while the other outputs are reset. Returns false when no
// segment found a font; then no glyph was added and the line list is empty.
bool TextSegmentToGlyph::convertTextArea(const TextArea& area, std::vector<GlyphData>& glyphs,
                                         std::vector<TextProperties>* usedProperties,
                                         std::vector<LineInfo>& lineInfos, Wm4::Vector2<float>& size) {
    lineInfos.clear();
    size = Wm4::Vector2<float>(0, 0);
    if (usedProperties != nullptr) {
        usedProperties->clear();
    }
    std::vector<LineInfo> lines;
    float baseline = 0;  // of the current line, y up
    bool anyFont = false;
    for (const std::vector<TextSegment>& line : area.lines) {
        LineInfo info;
        float pen = 0;
        bool first = true;
        const size_t lineStart = glyphs.size();
        for (const TextSegment& segment : line) {
            if (usedProperties != nullptr) {
                // Pushed before the font test, so there is one entry for each segment even if its
                // font is missing.
                usedProperties->push_back(segment.style);
            }
            Font* font = this->font(segment.style.font);
            if (font == nullptr) {
                continue;
            }
            anyFont = true;
            // Glyphs are measured at the font's fixed pixel size and scaled here. Size 10 at scale
            // 1 with 40 pixels an em gives 0.25, so an advance of 20 pixels moves the pen by 5.
            const float unit =
                segment.style.size * mScale / float(font->pixelsPerEm());  // drawing units a pixel
            // The first segment with a usable font sets the decoration offset of the whole line.
            if (first) {
                info.verticalOffset = font->underlinePosition() * unit;
                first = false;
            }
            info.height = std::max(info.height, font->lineHeight() * unit);
            for (size_t at = 0; at < segment.text.size();) {
                const Font::Glyph* glyph = font->glyph(nextCodePoint(segment.text, at));
                if (glyph == nullptr) {
                    continue;
                }
                GlyphData data;
                data.glyph = glyph;
                data.layoutX = pen;
                data.boxSize[0] = float(glyph->width) * unit;
                data.boxSize[1] = float(glyph->height) * unit;
                data.position[0] = pen + float(glyph->left) * unit;
                // Lower edge of the box with y up: the bitmap's top above the baseline less its
                // height, which is negative for descenders.
                data.position[1] = baseline + float(glyph->top - glyph->height) * unit;
                glyphs.push_back(data);
                pen += glyph->advance * unit;
            }
        }
        // Boxes are placed from the line's decoration offset.
        for (size_t k = lineStart; k < glyphs.size(); ++k) {
            glyphs[k].position[1] -= info.verticalOffset;
        }
        info.lineEnd = pen;
        info.width = pen;
        lines.push_back(info);
        size[0] = std::max(size[0], info.width);
        size[1] += info.height;
        // The next baseline lies lower by this line's height. A line without a usable font has
        // height 0 and leaves it where it is.
        baseline -= info.height;
    }
    if (!anyFont) {
        size = Wm4::Vector2<float>(0, 0);
        return false;
    }
    lineInfos = std::move(lines);
    return true;
}

// Fills places with the position of each glyph in the image. The result is true even if some
// glyphs did not fit, so callers have to look at failed as well.
bool PackGlyphs(std::map<const Font::Glyph*, Wm4::Vector2<unsigned short>>& places, int width, int maxHeight,
                kxPointer<kxImage>& image, int spacingX, int spacingY, unsigned& failed) {
    failed = 0;
    image.reset();
    // The 65535 limit lets every position fit into the unsigned short coordinates stored at the
    // end.
    if (width <= 0 || maxHeight <= 0 || width > 65535 || maxHeight > 65535 || spacingX < 0 || spacingY < 0) {
        return false;
    }
    // Tallest first: shelves waste least.
    std::vector<const Font::Glyph*> order;
    order.reserve(places.size());
    for (auto& place : places) {
        // Blank glyphs and those that do not fit keep (0, 0).
        place.second = Wm4::Vector2<unsigned short>(0, 0);
        if (place.first != nullptr && place.first->width > 0 && place.first->height > 0) {
            order.push_back(place.first);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Font::Glyph* a, const Font::Glyph* b) { return a->height > b->height; });
    std::vector<std::pair<const Font::Glyph*, Wm4::Vector2<int>>> placed;
    placed.reserve(order.size());
    int x = spacingX;
    int shelf = spacingY;
    int shelfHeight = 0;
    int used = 1;
    for (const Font::Glyph* glyph : order) {
        if (glyph->width + 2 * spacingX > width) {
            ++failed;
            continue;
        }
        // Starts a new shelf when the glyph and its right margin no longer fit. With width 100,
        // spacing 2 and glyphs 30 wide, x runs 2, 34, 66; the fourth would start at 98 and wraps.
        if (x + glyph->width + spacingX > width) {
            shelf += shelfHeight + spacingY;
            x = spacingX;
            shelfHeight = 0;
        }
        // Goes on instead of stopping, because the glyphs still to come are no taller and one of
        // them may fit.
        if (int64_t(shelf) + glyph->height + spacingY > maxHeight) {
            ++failed;
            continue;
        }
        placed.emplace_back(glyph, Wm4::Vector2<int>(x, shelf));
        x += glyph->width + spacingX;
        shelfHeight = std::max(shelfHeight, glyph->height);
        // The image is cut to the height in use; the starting value 1 keeps it valid when nothing
        // was placed.
        used = std::max(used, shelf + glyph->height + spacingY);
    }
    kxPointer<kxImage> atlas(new kxImage(kxImage::IT_RGBA8888, width, used));
    if (!atlas->AllocateData()) {
        return false;
    }
    unsigned char* pixels = atlas->GetData();
    for (uint64_t i = 0; i < atlas->GetQuantity(); ++i) {
        // White and fully transparent. Glyphs change the alpha only, so filtering at their edges
        // does not mix in another colour.
        pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = 255;
        pixels[4 * i + 3] = 0;
    }
    for (const auto& entry : placed) {
        const Font::Glyph& glyph = *entry.first;
        for (int row = 0; row < glyph.height; ++row) {
            unsigned char* target = atlas->GetRow(uint64_t(entry.second[1] + row)) + 4 * entry.second[0];
            // FreeType's bitmap starts with its top row; reading it from the last row puts the
            // bottom of the glyph at the lowest image row.
            const uint8_t* source =
                glyph.bitmap.data() + size_t(glyph.height - 1 - row) * size_t(glyph.width);
            for (int column = 0; column < glyph.width; ++column) {
                target[4 * column + 3] = source[column];
            }
        }
        places[entry.first] = Wm4::Vector2<unsigned short>(static_cast<unsigned short>(entry.second[0]),
                                                           static_cast<unsigned short>(entry.second[1]));
    }
    image = atlas;
    return true;
}

}  // namespace text
}  // namespace kx
