#pragma once
// State of one PDF save and the drawing of single items (internal to the library; exported for its
// tests). The first failing step records one message in the driver's error list and returns false; a
// failing libharu call first records "HPDF error <error>, <detail>" through onHpdfError. What fails
// after that (libharu refuses every later call on a page in error) records nothing more: the
// messages say the first cause once.

#include <hpdf.h>

#include <map>
#include <string>

#include "kxSvg/kxSvgItems.h"
#include "kxSvgPdfDriver.h"

namespace kx {
namespace svg {

class PdfSaveCtx {
public:
    // driver receives the messages; device receives the document; progress may be null. All three
    // outlive the context.
    PdfSaveCtx(kxSvgPdfDriver& driver, kxIoDevice& device, kxProgressNotifierInterface* progress);
    // Frees the document and with it every page, font, image and graphics state.
    ~PdfSaveCtx();
    PdfSaveCtx(const PdfSaveCtx&) = delete;
    PdfSaveCtx& operator=(const PdfSaveCtx&) = delete;

    // Builds the one-page document of item and writes it to the device.
    bool save(const ItemInterface& item, const SaveOptions& options);

    // Creates the document (compression, UTF-8, creator, author, creation date) and its one page;
    // null after recording a message.
    HPDF_Page setUpDocument(const SaveOptions& options);

    // Page transformation of a view box: user units (millimetres) to points, y axis turned upwards.
    static Matrix3f PageTransform(const BoundingBox& viewBox);

    // Callback of the tree walk: draws one item with its accumulated matrix and cascaded properties.
    bool drawItem(HPDF_Page page, const ItemInterface& item, const Matrix3f& matrix,
                  const RenderingProperties& properties);
    bool drawText(HPDF_Page page, const Text& text, const RenderingProperties& properties);
    bool addShapePath(HPDF_Page page, const ItemInterface& item);
    bool addPathPrimitives(HPDF_Page page, const Path& path);
    bool drawImage(HPDF_Page page, const Image& image);

    static void HPDF_STDCALL onHpdfError(HPDF_STATUS error, HPDF_STATUS detail, void* userData);
    static HPDF_STATUS writeToDevice(HPDF_Stream stream, const HPDF_BYTE* bytes, HPDF_UINT count);

    HPDF_Doc getDocument() const { return document; }
    bool stopped() const { return stopFlag; }

    std::map<std::string, HPDF_Image> imageCache;      // image by href; null when loading failed
    std::map<std::string, std::string> baseFontTable;  // lower-case name to standard font name

private:
    bool fail(const std::string& message);
    bool paintShape(HPDF_Page page, const ItemInterface& item, const RenderingProperties& properties);
    // Ends a path a failed step left open; false.
    bool endOpenPath(HPDF_Page page);

    kxSvgPdfDriver& driver;                 // receives every message
    kxIoDevice& device;                     // receives the document
    kxProgressNotifierInterface* progress;  // cancellation only; may be null
    HPDF_Doc document = nullptr;            // owned; null until save creates it
    bool stopFlag = false;                  // a drawing step failed: visit and write nothing more
    bool hpdfErrorRecorded = false;         // the first libharu error is in the list
    bool failureRecorded = false;           // the first failing step is in the list
};

}  // namespace svg
}  // namespace kx
