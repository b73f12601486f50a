// The PDF driver: document set-up, page geometry, the walk with per-item graphics state, and the
// streaming of the document to the device.

#include "kxSvgPdfDriver.h"

#include <hpdf_doc.h>
#include <hpdf_streams.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxPdfSaveCtx.h"
#include "kxSvg/kxSvgVisitor.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxSoftwareVersion.h"
#include "kxSystem/kxSystemUtils.h"

namespace kx {
namespace svg {

namespace {
// PDF points per millimetre: one user unit of the drawing is one millimetre.
constexpr float kPointsPerUnit = 2.8346457f;
// What writeToDevice raises when the device or the caller stops the output.
constexpr HPDF_STATUS kWriteStoppedError = 65535;
// Raised together, the pair appears in the error list as "HPDF error 65535, 34952", unless an
// earlier failure was recorded.
constexpr HPDF_STATUS kWriteStoppedDetail = 34952;
// libharu keeps at most this many dash elements, each from 1 to HPDF_MAX_DASH_PATTERN.
constexpr size_t kMaxDashElements = 8;
}  // namespace

// ---- driver

int kxSvgPdfDriver::canLoad(const std::pair<kxIoDevice*, std::string>&, const LoadOptions&) const {
    return 0;
}

int kxSvgPdfDriver::canSave(const std::string& extension, const SaveOptions&) const {
    return extension == "pdf" ? 2 : 0;
}

bool kxSvgPdfDriver::loadSvg(ItemInterfacePointer&, const std::string&, kxProgressNotifierInterface*,
                             const LoadOptions&) {
    return false;
}

bool kxSvgPdfDriver::loadSvg(ItemInterfacePointer&, kxIoDevice&, const std::string&,
                             kxProgressNotifierInterface*, const LoadOptions&) {
    return false;
}

// Opens the file and leaves the work to the device overload, which clears the error list again;
// nothing is lost, as an open failure has already returned.
bool kxSvgPdfDriver::saveSvg(const ItemInterface& item, const std::string& path,
                             kxProgressNotifierInterface* progress, const SaveOptions& options) {
    clearErrorMessages();
    kxIoDeviceFileStream file(path, kxIoDevice::Write, true);
    if (!file.isOpen()) {
        addErrorMessage("Fail to open file");
        return false;
    }
    bool saved = saveSvg(item, file, kxDirUtils::ExtractFileExtension(path, true, 1), progress, options);
    // close runs whether or not the save succeeded, because some platforms cannot remove a file
    // that is still open. A close failure turns a good save into a failed one; after a failed save
    // it adds no second message.
    if (!file.close() && saved) {
        addErrorMessage("Fail to close file " + path + " : " + file.getDeviceErrorMsg());
        saved = false;
    }
    // A failed save leaves no file where the caller asked for a PDF.
    if (!saved) std::remove(path.c_str());
    return saved;
}

// Every save gets its own context, whose destructor frees the document on success and on failure.
// The extension is not looked at.
bool kxSvgPdfDriver::saveSvg(const ItemInterface& item, kxIoDevice& device, const std::string&,
                             kxProgressNotifierInterface* progress, const SaveOptions& options) {
    clearErrorMessages();
    PdfSaveCtx ctx(*this, device, progress);
    return ctx.save(item, options);
}

// ---- save context

PdfSaveCtx::~PdfSaveCtx() {
    if (document != nullptr) {
        HPDF_Free(document);
    }
}

// Maps (x, y) to (s (x - min.x), H - s (y - min.y)), so the top left corner of the box lands at
// the top left of the page. For a box from (0, 0) to (210, 297), H is about 841.89: (0, 0) goes to
// (0, 841.89) and (210, 297) to (595.28, 0). The height must not be zero, as s would become 0 / 0;
// save checks this first.
Matrix3f PdfSaveCtx::PageTransform(const BoundingBox& viewBox) {
    const float h = viewBox.getHeight();
    const float H = h * kPointsPerUnit;
    const float s = H / h;
    const Point2f min = viewBox.getMinPoint();
    return Matrix3f(s, 0, -s * min.x, 0, -s, H + s * min.y);
}

// libharu calls this for each block of the finished document, with the context as the stream's
// attribute. Cancellation is tested before the write, so a cancelled save does not send the block
// at hand. A short write counts as failure. Raising the error puts the message in the list through
// onHpdfError, and the non-zero result makes libharu give up.
HPDF_STATUS PdfSaveCtx::writeToDevice(HPDF_Stream stream, const HPDF_BYTE* bytes, HPDF_UINT count) {
    PdfSaveCtx* ctx = static_cast<PdfSaveCtx*>(stream->attr);
    const bool cancelled = ctx->progress != nullptr && ctx->progress->shouldCancel();
    if (cancelled || ctx->device.writeBytes(reinterpret_cast<const char*>(bytes), count) != count) {
        HPDF_RaiseError(&ctx->document->error, kWriteStoppedError, kWriteStoppedDetail);
        return 1;
    }
    return HPDF_OK;
}

HPDF_Page PdfSaveCtx::setUpDocument(const SaveOptions& options) {
    // Hides the member of the same name so that each step can report and return a null page in one
    // statement.
    auto fail = [this](const char* message) -> HPDF_Page {
        this->fail(message);
        return nullptr;
    };
    // One context builds one document; a second call would overwrite the pointer and leak the
    // first document.
    if (document != nullptr) return fail("Fail to create PdfDoc");
    document = HPDF_New(&PdfSaveCtx::onHpdfError, this);
    if (document == nullptr) return fail("Fail to create PdfDoc");
    // libharu applies the mode to a page's content when the page is added, so this must come
    // before HPDF_AddPage.
    if (HPDF_SetCompressionMode(document, HPDF_COMP_ALL) != HPDF_OK)
        return fail("Fail to set compression mode");
    // This registers the UTF-8 encoder; without it the next call would not find an encoder of that
    // name.
    if (HPDF_UseUTFEncodings(document) != HPDF_OK) return fail("Fail to enable UTF encoding");
    if (HPDF_SetCurrentEncoder(document, "UTF-8") != HPDF_OK) return fail("Fail to set UTF-8 encoder");
    const std::string creator = GetSoftwareVersionForStream().toString();
    if (HPDF_SetInfoAttr(document, HPDF_INFO_CREATOR, creator.c_str()) != HPDF_OK) {
        return fail("Fail to set creator info");
    }
    if (!options.author.empty() &&
        HPDF_SetInfoAttr(document, HPDF_INFO_AUTHOR, options.author.c_str()) != HPDF_OK) {
        return fail("Fail to set author info");
    }
    kxSystemUtils::CalendarTime now;
    kxSystemUtils::BreakDownSecElapsedSinceEpoch(kxSystemUtils::GetSecElapsedSinceEpoch(), false, now);
    HPDF_Date date{};
    date.year = now.year;
    date.month = now.month;
    date.day = now.day;
    date.hour = now.hour;
    date.minutes = now.minute;
    date.seconds = now.second;
    // 'Z' with zero offsets declares the time as UTC, so the fields above must hold UTC and not
    // local time. libharu checks their ranges and expects months from 1 to 12.
    date.ind = 'Z';
    date.off_hour = 0;
    date.off_minutes = 0;
    if (HPDF_SetInfoDateAttr(document, HPDF_INFO_CREATION_DATE, date) != HPDF_OK)
        return fail("Fail to set date attr");
    HPDF_Page page = HPDF_AddPage(document);
    if (page == nullptr) return fail("Fail to add page");
    return page;
}

// Runs in a fixed order: document and page, page size from the view box, the walk that draws the
// items, then the output. Nothing reaches the device before the walk has ended without a failed
// step, so a drawing error writes no bytes.
bool PdfSaveCtx::save(const ItemInterface& item, const SaveOptions& options) {
    HPDF_Page page = setUpDocument(options);
    if (page == nullptr) return false;

    // Page geometry.
    BoundingBox viewBox;
    // Only a document item can carry a view box. Without one, or for any other kind of item, the
    // page is sized on the estimated bounds of the content.
    bool haveBox = item.getKind() == KindDocument && static_cast<const Document&>(item).getViewbox(viewBox);
    if (!haveBox) {
        // Starts from an empty box, so that nothing left by the failed query enters the estimate.
        viewBox = BoundingBox();
        ComputeEstimatedBoundingBox(item, viewBox, nullptr, nullptr);
    }
    // The negated comparison also catches a NaN height, which "height <= 0" would let through.
    if (!viewBox.isValid() || !(viewBox.getHeight() > 0) || !std::isfinite(viewBox.getHeight())) {
        // A box of no height cannot be scaled onto a page.
        return fail("Fail to retrieve/compute viewport");
    }
    const float w = viewBox.getWidth();
    const float h = viewBox.getHeight();
    // Within 0.01 mm of A4 the page takes libharu's own A4 size, so 209.995 x 297.004 still counts
    // as A4. Only the page size is snapped; the page transformation keeps using the real box.
    if (std::fabs(static_cast<double>(h) - 297.0) < 0.01 &&
        std::fabs(static_cast<double>(w) - 210.0) < 0.01) {
        if (HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT) != HPDF_OK)
            return fail("Fail to set page size");
    } else if (std::fabs(static_cast<double>(w) - 297.0) < 0.01 &&
               std::fabs(static_cast<double>(h) - 210.0) < 0.01) {
        if (HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_LANDSCAPE) != HPDF_OK) {
            return fail("Fail to set page size");
        }
    } else {
        // libharu accepts sides from 3 to 14400 points, roughly 1.06 to 5080 mm; a box outside
        // this range fails here.
        if (HPDF_Page_SetHeight(page, h * kPointsPerUnit) != HPDF_OK) return fail("Fail to set page height");
        if (HPDF_Page_SetWidth(page, w * kPointsPerUnit) != HPDF_OK) return fail("Fail to set page width");
    }

    // Walk.
    ConstVisitor visitor;
    // The walk needs a bottom entry on both stacks. With the page transformation there, the matrix
    // passed to drawItem already leads from item coordinates to points.
    visitor.transformStack.push_back(PageTransform(viewBox));
    visitor.renderingPropertiesStack.emplace_back();
    visitor.callback = [this, page](const ItemInterface& visited, const Matrix3f& matrix,
                                    const RenderingProperties& properties) {
        return drawItem(page, visited, matrix, properties);
    };
    kxCancelInterfaceProxy cancel(nullptr, progress);
    // The proxy gets the same flag that drawItem raises on a failed step, so walk and drawing
    // share one stop signal. It has to be set before the walk starts.
    cancel.setFlag(&stopFlag);
    visitItem<const ItemInterface>(item, visitor, &cancel);

    // Output.
    if (stopFlag) return false;
    HPDF_Stream stream = HPDF_CallbackWriter_New(document->mmgr, &PdfSaveCtx::writeToDevice, this);
    if (stream == nullptr) return false;
    // HPDF_SaveToStream would otherwise collect the whole document in memory; with this stream in
    // place each block goes through writeToDevice.
    document->stream = stream;
    return HPDF_SaveToStream(document) == HPDF_OK;
}

bool PdfSaveCtx::endOpenPath(HPDF_Page page) {
    // A path left open keeps the page out of its description mode: the graphics state of the
    // enclosing group could not be restored (and libharu would keep it).
    if (HPDF_Page_GetGMode(page) == HPDF_GMODE_PATH_OBJECT) HPDF_Page_EndPath(page);
    return false;
}

// Fills first and strokes on top, the usual SVG order. A painting operator uses up the current
// path, so the path is built again for the stroke. Colours, line style and transparency are set
// before each path because libharu refuses such changes while a path is open. An item with neither
// paint draws nothing and succeeds.
bool PdfSaveCtx::paintShape(HPDF_Page page, const ItemInterface& item, const RenderingProperties& p) {
    float r = 0, g = 0, b = 0, a = 1;
    // The item's opacity (or its nearest group's, through the cascade) scales both paints.
    const float opacity = p.opacity ? std::clamp(*p.opacity, 0.0f, 1.0f) : 1.0f;
    if (p.hasFill()) {
        p.parseFillColor(r, g, b, a);
        // The colour's own alpha and the opacity multiply: 0.5 and 0.5 give 0.25. The RGB
        // operators carry no alpha, so a value below 1 needs a graphics state object. It sets the
        // fill alpha only, leaving the stroke's alpha to its own object below.
        a *= opacity;
        if (HPDF_Page_SetRGBFill(page, r, g, b) != HPDF_OK) return fail("Fail to set fill color");
        if (a < 1) {
            HPDF_ExtGState state = HPDF_CreateExtGState(document);
            if (state == nullptr) return fail("Fail to create HPDF_ExtGState");
            if (HPDF_ExtGState_SetAlphaFill(state, a) != HPDF_OK) return fail("Fail to set fille opactity");
            if (HPDF_Page_SetExtGState(page, state) != HPDF_OK)
                return fail("Fail to set HPDF_ExtGState on page");
        }
        // The path can be open at this point, for instance after a move followed by a refused
        // primitive. It must be ended unpainted, or drawItem could not pop its graphics state.
        if (!addShapePath(page, item)) return endOpenPath(page);
        if (HPDF_Page_Fill(page) != HPDF_OK) return fail("Fail to add surface to the page");
    }
    if (p.hasStroke()) {
        // The width is in the item's units and is scaled by the matrix drawItem applied: under the
        // page transformation alone, 1 becomes about 2.83 points.
        if (HPDF_Page_SetLineWidth(page, p.strokeWidth ? *p.strokeWidth : 1.0f) != HPDF_OK) {
            return fail("Fail to set line width");
        }
        // An unset join ends up as miter and, further down, an unset cap as butt, which are the
        // SVG defaults.
        const int join = p.lineJoin.value_or(-1);
        const HPDF_LineJoin pdfJoin =
            join == RenderingProperties::JoinBevel
                ? HPDF_BEVEL_JOIN
                : (join == RenderingProperties::JoinRound ? HPDF_ROUND_JOIN : HPDF_MITER_JOIN);
        if (HPDF_Page_SetLineJoin(page, pdfJoin) != HPDF_OK) return fail("Fail to set line join");
        const int cap = p.lineCap.value_or(-1);
        const HPDF_LineCap pdfCap =
            cap == RenderingProperties::CapRound
                ? HPDF_ROUND_END
                : (cap == RenderingProperties::CapSquare ? HPDF_PROJECTING_SCUARE_END : HPDF_BUTT_END);
        if (HPDF_Page_SetLineCap(page, pdfCap) != HPDF_OK) return fail("Fail to set line cap");
        if (p.dashArray) {
            std::vector<HPDF_UINT16> dashes;
            for (const RenderingProperties::DashEntry& entry : *p.dashArray) {
                // Truncated toward zero; libharu takes only 1 to HPDF_MAX_DASH_PATTERN.
                const float length = std::trunc(entry.length);
                // The limits are applied before the cast, since converting NaN or an out-of-range
                // float to an integer is undefined. A length of 2.7 becomes 2, and 0.4 becomes 1.
                dashes.push_back(static_cast<HPDF_UINT16>(
                    std::isnan(length) || length < 1
                        ? 1
                        : (length > HPDF_MAX_DASH_PATTERN ? HPDF_MAX_DASH_PATTERN : length)));
            }
            // SVG repeats an odd list to make it even: 5, 3, 2 becomes 5, 3, 2, 5, 3, 2. The copy
            // is needed because inserting a vector's own range into itself is not allowed. Five
            // entries grow to ten and are then cut to eight, which is still an even count, as
            // libharu requires.
            if (dashes.size() % 2 == 1) {
                const std::vector<HPDF_UINT16> once = dashes;
                dashes.insert(dashes.end(), once.begin(), once.end());
            }
            // libharu stores at most eight elements (more would overrun its graphics state).
            if (dashes.size() > kMaxDashElements) dashes.resize(kMaxDashElements);
            // An empty list passes a null pointer and a count of zero, which selects a solid line.
            if (HPDF_Page_SetDash(page, dashes.empty() ? nullptr : dashes.data(),
                                  static_cast<HPDF_UINT>(dashes.size()), 0) != HPDF_OK) {
                return fail("Fail to set stroke dash");
            }
        }
        p.parseStrokeColor(r, g, b, a);
        a *= opacity;
        if (HPDF_Page_SetRGBStroke(page, r, g, b) != HPDF_OK) return fail("Fail to set stroke color");
        if (a < 1) {
            HPDF_ExtGState state = HPDF_CreateExtGState(document);
            if (state == nullptr) return fail("Fail to create HPDF_ExtGState");
            if (HPDF_ExtGState_SetAlphaStroke(state, a) != HPDF_OK)
                return fail("Fail to set stroke opactity");
            if (HPDF_Page_SetExtGState(page, state) != HPDF_OK)
                return fail("Fail to set HPDF_ExtGState on page");
        }
        if (!addShapePath(page, item)) return endOpenPath(page);
        if (HPDF_Page_Stroke(page) != HPDF_OK) return fail("Fail to add lines to the page");
    }
    return true;
}

// The matrix is the complete one from item to page, not a step relative to the parent. Each item
// therefore pushes, applies and pops its own transformation, and no item relies on PDF state left
// by its group. The pop also discards the colours, dashes and transparency set for the item.
bool PdfSaveCtx::drawItem(HPDF_Page page, const ItemInterface& item, const Matrix3f& m,
                          const RenderingProperties& properties) {
    if (stopFlag) return false;
    const bool transformed = !m.sameBits(Matrix3f::IDENTITY);
    if (transformed) {
        if (HPDF_Page_GSave(page) != HPDF_OK) {
            fail("Fail to push xform");
            stopFlag = true;
        } else if (HPDF_Page_Concat(page, m(0, 0), m(1, 0), m(0, 1), m(1, 1), m(0, 2), m(1, 2)) != HPDF_OK) {
            // PDF maps (u, v) to (a u + c v + x, b u + d v + y): b is m10 and c is m01.
            fail("Fail to apply xform");
            stopFlag = true;
        }
    }
    if (!stopFlag) {
        switch (item.getKind()) {
            // Containers draw nothing themselves: their matrix and properties reach the children
            // through the walk's accumulated values.
            case KindDocument:
            case KindGroup:
                break;
            case KindText:
                if (!drawText(page, static_cast<const Text&>(item), properties)) stopFlag = true;
                break;
            case KindImage:
                if (!drawImage(page, static_cast<const Image&>(item))) stopFlag = true;
                break;
            case KindLine:
            case KindRect:
            case KindCircle:
            case KindPath:
                if (!paintShape(page, item, properties)) stopFlag = true;
                break;
            default:
                fail("Unsupported svg item " + std::to_string(item.getKind()));
                stopFlag = true;
                break;
        }
    }
    // Runs after a failed drawing step too, to undo the push. If it then fails as well, fail adds
    // no message, because the first cause is already in the list.
    if (transformed && HPDF_Page_GRestore(page) != HPDF_OK) {
        fail("Fail to pop xform");
        stopFlag = true;
        return false;
    }
    return !stopFlag;
}

}  // namespace svg
}  // namespace kx
