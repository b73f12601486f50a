/*
 * Finds the contours of each object in an image whose pixels hold 3-byte object ids. A first scan
 * cuts every row into runs of equal id and collects per id a pixel count, a bounding box and,
 * while there are not too many, a chain of its runs. Ids with enough pixels are then handled one
 * after another: extractObjectContours draws the object's mask, optionally smooths it, traces it,
 * and filters and simplifies the contours. All objects share one workspace of image-sized masks
 * and statistics, so each call has to reset what the previous one left there.
 */
#include "ObjectAreaExtractor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "VectorContourPath.h"
#include "VectorDebugDrawings.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {
namespace solvers {

namespace {

// Ids are three bytes: the table never needs more entries than that.
constexpr uint32_t kLargestBufferId = 0xFFFFFF;

std::string elapsedSince(int64_t start) {
    return kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1, false);
}

// The first pixel after x whose bytes differ from its left neighbour's (width when none): a run of
// one id is a stretch where every byte equals the one three bytes on.
int runEnd(const unsigned char* row, int x, int width) {
    // Expects x < width. The result is then at least x + 1, which is what keeps the scan over the
    // row moving.
    const size_t last = static_cast<size_t>(width) * 3;  // bytes of the row
    size_t j = static_cast<size_t>(x) * 3;
#if defined(__SSE2__)
    // The second load starts 3 bytes further on, so both stay inside the row only while j + 19 is
    // within it. j advances by 16 and need not sit on a pixel border; the byte comparison does not
    // care.
    while (j + 3 + 16 <= last) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + 3));
        const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(a, b));
        if (same != 0xFFFF) {
            // The lowest zero bit of same is the first byte that differs from the one three
            // further on. j / 3 is the pixel holding it, and its right neighbour starts the new
            // run: for pixels A A B the difference lies in bytes 3 to 5, which all give 1 + 1 = 2.
            j += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(~same)));
            return static_cast<int>(j / 3) + 1;
        }
        j += 16;
    }
#endif
    // Goes on from the byte where the blocks stopped, or does the whole search without SSE2.
    for (; j + 3 < last; ++j) {
        if (row[j] != row[j + 3]) return static_cast<int>(j / 3) + 1;
    }
    // The end of the row ends the run too, so a run never spans two rows.
    return width;
}

// The per-object counts are gathered only when debug logging is on, since the table made from them
// goes to that log.
bool statisticsOn() { return kx::kxLog::IsInstanceEnabled(kx::kxLogDebug); }

std::string number(double value) {
    return kx::kxStringUtils::humanizeNumberGeneric(value, 3, 1, false, true, true);
}

}  // namespace

void ContourStatistics::reset() {
    for (auto& a : accumulators) a = kx::NumericStatistics<int64_t>();
}

// Joins the samples slot by slot, so the result describes the objects of both sides together.
void ContourStatistics::merge(const ContourStatistics& other) {
    for (int i = 0; i < Count; ++i) accumulators[i].merge(other.accumulators[i]);
}

std::string ContourStatistics::toTable() const {
    kx::AsciiTableBuilder table("Contour per Object");
    table << ""
          << "min"
          << "avg"
          << "max"
          << "sum"
          << "count" << kx::AsciiTableBuilder::EndOfRow;
    const std::pair<const char*, int> rows[] = {{"Extraction duration", ExtractionDuration},
                                                {"Optimization duration", OptimizationDuration},
                                                {"Extracted contour", ExtractedContours},
                                                {"Extracted point", ExtractedPoints},
                                                {"Extracted point / contour", ExtractedPerContour},
                                                {"Optimized contour", OptimizedContours},
                                                {"Optimized point", OptimizedPoints},
                                                {"Optimized point / contour", OptimizedPerContour}};
    for (const auto& [name, index] : rows) {
        const kx::NumericStatistics<int64_t>& a = accumulators[index];
        const uint64_t count = a.getCount();
        // A slot without samples has no real minimum or maximum, so zeros are shown; the average
        // is guarded the same way against division by zero.
        const int64_t mn = count ? a.getMin() : 0, mx = count ? a.getMax() : 0, sum = a.getSum();
        const double avg = count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
        table << name;
        // Durations are in milliseconds and get time units; the other rows are plain counts.
        if (index == ExtractionDuration || index == OptimizationDuration) {
            table << kx::kxStringUtils::humanizeDuration(mn, 1, false)
                  << kx::kxStringUtils::humanizeDuration(avg, 1, false)
                  << kx::kxStringUtils::humanizeDuration(mx, 1, false)
                  << kx::kxStringUtils::humanizeDuration(sum, 1, false);
        } else {
            table << number(static_cast<double>(mn)) << number(avg) << number(static_cast<double>(mx))
                  << number(static_cast<double>(sum));
        }
        // The number of samples differs between rows. Two objects with 3 and 5 contours give a
        // count of 2 in "Extracted contour" but 8 in "Extracted point / contour", which takes one
        // sample per contour.
        table << number(static_cast<double>(count)) << kx::AsciiTableBuilder::EndOfRow;
    }
    return table.toString();
}

// Returns false for a buffer that is too small or an id above the maximum, and out is empty then,
// because it is filled only after the scan has succeeded. An image without pixels is no error: it
// gives true and an empty list.
bool ObjectAreaExtractor::extract(std::list<ObjectArea>& out) const {
    out.clear();
    const int64_t t0 = kx::kxSystemUtils::GetTimeBaseMs();
    const int width = mIdImage.GetWidth();
    const int height = mIdImage.GetHeight();
    const unsigned char* data = mIdImage.GetData();
    // Negative sizes count as 0, and the product is taken in 64 bits so that large images do not
    // overflow.
    const uint64_t pixels =
        static_cast<uint64_t>(width > 0 ? width : 0) * static_cast<uint64_t>(height > 0 ? height : 0);
    if (pixels == 0 || data == nullptr) {
        KX_LOG_DEBUG("vecto") << "Pre-Analyze id buffer in " << elapsedSince(t0)
                              << " kept 0 ids, discarded 0 ids";
        return true;
    }
    // Rows are taken as packed, 3 bytes a pixel: 640 by 480 needs 921600 bytes.
    if (mIdImage.GetByteSize() < pixels * 3) {
        KX_LOG_CRITICAL(nullptr) << "Id buffer smaller than its size";
        return false;
    }

    // Pre-analysis: a paged index from id to its record (pages of 4096 ids made on first use); an id
    // above the maximum is refused before any look-up.
    // The runs are kept too, chained per id, so that each object's mask is drawn from them instead of
    // comparing every pixel of its box; past kMaxRunShare of the pixels (a buffer of tiny pieces) they
    // are dropped and the masks compare colours.
    std::vector<ObjectIdBounds> kept;
    // Runs parallel to kept: entry k is the index of the first run of kept[k], so the two must be
    // filled together.
    std::vector<int32_t> keptFirstRuns;
    std::vector<ObjectRun> runs;
    bool gatherRuns = true;
    {
        // The upper bits of an id choose the page and the lower 12 the slot: id 0x012345 is in
        // page 0x12 at slot 0x345.
        constexpr uint32_t kPageBits = 12;
        constexpr uint32_t kPageSize = 1u << kPageBits;
        constexpr uint64_t kMaxRunShare = 8;  // at most one run in 8 pixels
        // Bounds the memory for runs: 800 by 600 pixels allow 60000. An image of fewer than 8
        // pixels allows none and falls back to comparing colours.
        const uint64_t maxRuns = pixels / kMaxRunShare;
        const uint32_t largest = std::min(mParameters.maxObjectId, kLargestBufferId);
        // Even with the full id range this is just 4096 pointers; memory for the slots is taken
        // where ids occur.
        std::vector<std::unique_ptr<int32_t[]>> pages((largest >> kPageBits) + 1);
        std::vector<ObjectIdBounds> records;
        // lastRuns holds the tail of each chain, so a run is appended without walking the chain.
        std::vector<int32_t> firstRuns, lastRuns;  // per record
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = data + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
            // Runs of one id along the row update its record once.
            for (int x = 0; x < width;) {
                const unsigned char* p = row + static_cast<size_t>(x) * 3;
                // The first byte is the lowest: the bytes 5, 1, 0 give 5 + 256 = 261.
                const uint32_t id = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
                const int end = runEnd(row, x, width);
                // Id 0 is background: its run is stepped over, gets no record and does not count
                // against the run limit.
                if (id != 0) {
                    // This test also protects the page look-up below. An id has three bytes, so
                    // once it is within the maximum it is within largest too, and its page index
                    // exists.
                    if (id > mParameters.maxObjectId) {
                        KX_LOG_CRITICAL(nullptr) << "Found an id out of expected range in id buffer";
                        return false;
                    }
                    std::unique_ptr<int32_t[]>& page = pages[id >> kPageBits];
                    if (!page) {
                        page.reset(new int32_t[kPageSize]);
                        // -1 marks an id not seen yet, since 0 is a valid record index.
                        std::fill(page.get(), page.get() + kPageSize, -1);
                    }
                    int32_t& slot = page[id & (kPageSize - 1)];
                    if (slot < 0) {
                        // An index is stored and not a pointer, because records moves its elements
                        // when it grows.
                        slot = static_cast<int32_t>(records.size());
                        records.emplace_back();
                        // The bytes are kept in image order, so the mask step can compare them
                        // directly with the pixels.
                        std::copy(p, p + 3, records.back().colour);
                        firstRuns.push_back(-1);
                        lastRuns.push_back(-1);
                    }
                    if (gatherRuns) {
                        if (runs.size() >= maxRuns) {
                            gatherRuns = false;
                            // Swapping with an empty vector frees the memory, which clear() would
                            // not. The run indices already stored mean nothing from here on; that
                            // is fine because workspace.runs is set only while gatherRuns holds.
                            std::vector<ObjectRun>().swap(runs);
                        } else {
                            const int32_t index = static_cast<int32_t>(runs.size());
                            runs.push_back({y, x, end, -1});
                            int32_t& last = lastRuns[static_cast<size_t>(slot)];
                            // The first run of an id starts its chain, later ones are linked
                            // behind the previous. With runs 0 and 4 of one id, firstRuns is 0,
                            // runs[0].next is 4 and runs[4].next stays -1, which ends the chain.
                            if (last < 0) {
                                firstRuns[static_cast<size_t>(slot)] = index;
                            } else {
                                runs[static_cast<size_t>(last)].next = index;
                            }
                            last = index;
                        }
                    }
                    // Taken after the record may have been added, since adding one can move the
                    // others.
                    ObjectIdBounds& b = records[static_cast<size_t>(slot)];
                    b.pixelCount += static_cast<uint32_t>(end - x);
                    if (x < b.minX) b.minX = x;
                    if (y < b.minY) b.minY = y;
                    // end is one past the run, while the box stores its last pixel inclusively.
                    if (end - 1 > b.maxX) b.maxX = end - 1;
                    if (y > b.maxY) b.maxY = y;
                }
                x = end;
            }
        }
        size_t discarded = 0;
        // Pages and slots are walked in rising order, so kept is sorted by id, whatever the order
        // in which the objects appear in the image.
        for (const std::unique_ptr<int32_t[]>& page : pages) {
            if (!page) continue;
            for (uint32_t i = 0; i < kPageSize; ++i) {
                if (page[i] < 0) continue;
                const ObjectIdBounds& b = records[static_cast<size_t>(page[i])];
                // An id with exactly minPixelCount pixels is kept. The count is for the whole
                // image, so scattered pieces of one id add up.
                if (b.pixelCount >= mParameters.minPixelCount) {
                    kept.push_back(b);
                    keptFirstRuns.push_back(firstRuns[static_cast<size_t>(page[i])]);
                } else {
                    ++discarded;
                }
            }
        }
        KX_LOG_DEBUG("vecto") << "Pre-Analyze id buffer in " << elapsedSince(t0) << " kept " << kept.size()
                              << " ids, discarded " << discarded << " ids";
    }

    const int64_t t1 = kx::kxSystemUtils::GetTimeBaseMs();
    const bool debug = mParameters.hasDebugFolder();
    std::shared_ptr<kx::svg::Node> overviews[4];
    if (debug) {
        for (auto& node : overviews) {
            node = std::make_shared<kx::svg::Group>();
            node->classList = "areas";
        }
    }
    // A view on the image's own memory without a copy; the cast serves the constructor, and the
    // pixels are only read.
    const cv::Mat idMatrix(height, width, CV_8UC3, const_cast<unsigned char*>(data));
    if (debug) saveMatAsImage(mParameters.debugFolder + "/src_id.png", idMatrix);
    ObjectContourWorkspace workspace;
    // Allocated once at full size and then used through sub-views, which saves an allocation per
    // object. The contents are undefined here; each object sets up its own area first.
    workspace.mask1.create(height, width, CV_8UC1);
    workspace.mask2.create(height, width, CV_8UC1);
    // A size of 0 turns the smoothing off, and the element is then not used.
    if (mParameters.morphologyKernelSize != 0) {
        const int k = mParameters.morphologyKernelSize;
        workspace.element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
    }
    const bool statistics = statisticsOn();
    ContourStatistics global;
    // The workspace keeps just the address, so runs must stay alive and unchanged during the loop
    // below.
    if (gatherRuns) workspace.runs = &runs;
    size_t processed = 0;
    for (size_t k = 0; k < kept.size(); ++k) {
        const ObjectIdBounds& bounds = kept[k];
        ++processed;
        ObjectContourResult result;
        // Has to be set before each call, as the chain to draw is found through it alone.
        workspace.firstRun = keptFirstRuns[k];
        extractObjectContours(bounds, idMatrix, workspace, result);
        // Must happen before the next call, which resets these numbers.
        if (statistics) global.merge(workspace.statistics);
        if (debug) {
            for (int s = 0; s < 4; ++s) overviews[s]->addChild(result.stages[s], true);
        }
        out.push_back({result.id, std::move(result.contours)});
    }
    if (debug) {
        static const char* const kNames[4] = {"A_before_any_filtering", "B_after_min_area_filtering",
                                              "C_approxPolyDP", "D_object_area_final"};
        for (int s = 0; s < 4; ++s) {
            overviews[s]->addChild(createDebugGrid(width, height, 300.0f), true);
            saveDebugSvg(overviews[s], kNames[s], width, height, mParameters.debugFolder);
        }
    }
    KX_LOG_DEBUG("vecto") << "\n" << global.toTable();
    KX_LOG_DEBUG("vecto") << "Extract contour in " << elapsedSince(t1) << " for " << processed << " ids";
    return true;
}

bool ObjectAreaExtractor::extractObjectContours(const ObjectIdBounds& bounds, const cv::Mat& idMatrix,
                                                ObjectContourWorkspace& workspace,
                                                ObjectContourResult& result) const {
    ContourStatistics& stats = workspace.statistics;
    // Comes before any return, so an object that ends early does not pass on the numbers of the
    // one before it.
    stats.reset();
    const int64_t t0 = kx::kxSystemUtils::GetTimeBaseMs();
    const bool statistics = statisticsOn();
    const bool debug = mParameters.hasDebugFolder();
    const uint32_t id =
        bounds.colour[0] | (uint32_t(bounds.colour[1]) << 8) | (uint32_t(bounds.colour[2]) << 16);
    const std::string idText = kx::kxStringUtils::fromInt(static_cast<int32_t>(id), 1);
    const int W = idMatrix.cols;
    const int H = idMatrix.rows;
    // The area is larger than the object's box, so that the smoothing sees the real surroundings
    // and not a border made up at the box edge. With a size of 3, columns 10 to 20 and W = 22, it
    // reaches from 7 to 21: the right side is cut at the image edge.
    const int m = mParameters.morphologyKernelSize != 0 ? mParameters.morphologyKernelSize : 1;
    const int x0 = std::max(0, bounds.minX - m);
    const int y0 = std::max(0, bounds.minY - m);
    const int x1 = std::min(W - 1, bounds.maxX + m);
    const int y1 = std::min(H - 1, bounds.maxY + m);
    const cv::Rect roi(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    // The box without the margin; the contours are traced in this part.
    const cv::Rect box(bounds.minX, bounds.minY, bounds.maxX - bounds.minX + 1,
                       bounds.maxY - bounds.minY + 1);
    auto imagePath = [&](const char* stage) {
        return kx::kxDirUtils::JoinPath(mParameters.debugFolder, "obj_" + idText + "_" + stage + ".png");
    };
    auto drawing = [&](const std::shared_ptr<kx::svg::Path>& path, const char* suffix) {
        auto node = std::make_shared<kx::svg::Group>();
        node->addChild(path, true);
        saveDebugSvg(node, "obj_" + idText + suffix, W, H, mParameters.debugFolder);
    };

    const cv::Mat source = idMatrix(roi);
    cv::Mat m1 = workspace.mask1(roi);
    cv::Mat m2 = workspace.mask2(roi);
    // Exact colour mask (what cv::inRange with equal bounds writes): from the object's runs when the
    // pre-analysis kept them, else by comparing each pixel.
    if (workspace.runs != nullptr) {
        // The mask still holds pixels of earlier objects. Clearing the area with its margin is
        // enough, because neither the smoothing nor the tracing reads outside it.
        for (int r = 0; r < roi.height; ++r)
            std::memset(m1.ptr<unsigned char>(r), 0, static_cast<size_t>(roi.width));
        const std::vector<ObjectRun>& runs = *workspace.runs;
        for (int32_t i = workspace.firstRun; i >= 0; i = runs[static_cast<size_t>(i)].next) {
            const ObjectRun& run = runs[static_cast<size_t>(i)];
            // Runs are in whole-image coordinates, so the full mask is addressed here and not the
            // view m1. A run with x = 10 and end = 13 sets the 3 bytes 10 to 12.
            std::memset(workspace.mask1.ptr<unsigned char>(run.y) + run.x, 255,
                        static_cast<size_t>(run.end - run.x));
        }
    } else {
        // This way writes each pixel of the area, so no clearing is needed before it.
        const unsigned char c0 = bounds.colour[0], c1 = bounds.colour[1], c2 = bounds.colour[2];
        for (int r = 0; r < roi.height; ++r) {
            const unsigned char* in = source.ptr<unsigned char>(r);
            unsigned char* out = m1.ptr<unsigned char>(r);
            for (int c = 0; c < roi.width; ++c, in += 3) {
                out[c] =
                    static_cast<unsigned char>(-static_cast<int>(in[0] == c0 && in[1] == c1 && in[2] == c2));
            }
        }
    }
    if (debug) {
        saveMatAsImage(imagePath("A_src"), source);
        saveMatAsImage(imagePath("B_bin"), m1);
    }
    if (mParameters.morphologyKernelSize != 0) {
        // Closing fills gaps narrower than the element, and the opening after it removes parts
        // narrower than it: with a size of 3, a gap of 2 pixels is filled and a lone strip 2
        // pixels wide disappears. Replicating the border keeps objects that touch the image edge
        // from being worn away there.
        cv::morphologyEx(m1, m2, cv::MORPH_CLOSE, workspace.element, cv::Point(-1, -1), 1,
                         cv::BORDER_REPLICATE, 0);
        if (debug) saveMatAsImage(imagePath("C_closed"), m2);
        // Writes back into the first mask, so the tracing below reads the same one with and
        // without smoothing.
        cv::morphologyEx(m2, m1, cv::MORPH_OPEN, workspace.element, cv::Point(-1, -1), 1,
                         cv::BORDER_REPLICATE, 0);
        if (debug) saveMatAsImage(imagePath("C_opened"), m1);
    }
    const cv::Mat input = workspace.mask1(box);
    if (debug) saveMatAsImage(imagePath("D_contour_input"), input);

    std::vector<std::vector<cv::Point>> contours;
    // The offset turns box coordinates into image coordinates. Outlines and hole borders come in
    // one flat list, with each border pixel as a point.
    cv::findContours(input, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE,
                     cv::Point(bounds.minX, bounds.minY));
    // Possible when the opening has removed a thin object completely; it counts as success.
    if (contours.empty()) return true;
    if (statistics) {
        int64_t points = 0;
        for (const auto& c : contours) {
            stats.accumulators[ContourStatistics::ExtractedPerContour].add(static_cast<int64_t>(c.size()));
            points += static_cast<int64_t>(c.size());
        }
        stats.accumulators[ContourStatistics::ExtractionDuration].add(kx::kxSystemUtils::GetTimeBaseMs() -
                                                                      t0);
        stats.accumulators[ContourStatistics::ExtractedContours].add(static_cast<int64_t>(contours.size()));
        stats.accumulators[ContourStatistics::ExtractedPoints].add(points);
    }
    if (debug) {
        result.stages[0] = buildContourPath(contours, idText);
        drawing(result.stages[0], "_E_before_any_filtering");
    }
    // The optimization time starts here and covers both the area filter and the simplification.
    const int64_t t1 = kx::kxSystemUtils::GetTimeBaseMs();
    if (mParameters.minContourArea != 0) {
        bool anyKept = false;
        for (std::vector<cv::Point>& contour : contours) {
            // The area is that of the polygon through the pixel centres, without sign. A block of
            // 10 by 10 pixels therefore has 81 and not 100, and a line one pixel thick has 0.
            if (cv::contourArea(contour, false) < static_cast<double>(mParameters.minContourArea)) {
                // Emptied and not erased, so the other contours need not move. Later steps and
                // users of the result must expect empty entries in the list.
                contour.clear();
            } else {
                anyKept = true;
            }
        }
        if (!anyKept) return true;
        if (debug) {
            result.stages[1] = buildContourPath(contours, idText);
            drawing(result.stages[1], "_F_after_min_area_filtering");
        }
    }
    std::vector<cv::Point> scratch;
    for (std::vector<cv::Point>& contour : contours) {
        if (contour.empty()) continue;
        scratch.clear();
        scratch.reserve(contour.size());
        // The contour is treated as closed, and the tolerance is in pixels.
        cv::approxPolyDP(contour, scratch, static_cast<double>(mParameters.approximationEpsilon), true);
        // Leaves the old points in scratch, whose memory serves the next contour.
        contour.swap(scratch);
    }
    if (debug) {
        result.stages[2] = buildContourPath(contours, idText);
        drawing(result.stages[2], "_F_approxPolyDP");
    }
    if (statistics) {
        int64_t points = 0;
        for (const auto& c : contours) {
            // Contours emptied by the area filter are still in the list and enter here with 0
            // points.
            stats.accumulators[ContourStatistics::OptimizedPerContour].add(static_cast<int64_t>(c.size()));
            points += static_cast<int64_t>(c.size());
        }
        stats.accumulators[ContourStatistics::OptimizationDuration].add(kx::kxSystemUtils::GetTimeBaseMs() -
                                                                        t1);
        stats.accumulators[ContourStatistics::OptimizedContours].add(static_cast<int64_t>(contours.size()));
        stats.accumulators[ContourStatistics::OptimizedPoints].add(points);
    }
    if (debug) {
        // No step changes the contours after the simplification, so both stages share one path
        // object.
        result.stages[3] = result.stages[2];
        drawing(result.stages[3], "_G_final");
    }
    result.id = id;
    // The move comes last because the drawings and counts above still read contours.
    result.contours = std::move(contours);
    return true;
}

// All contours go into one path, so that hole borders, which OpenCV traces in the opposite
// direction to outlines, cut openings into the filled area. The colour comes from the id text, so
// an object looks the same in each stage.
std::shared_ptr<kx::svg::Path> buildContourPath(const std::vector<std::vector<cv::Point>>& contours,
                                                const std::string& idText) {
    kx::svg::PathBuilder builder;
    for (const std::vector<cv::Point>& contour : contours) appendContourToPath(contour, builder);
    auto path = builder.createPathItem(true);
    // The builder may give no path; null is then returned, and callers have to allow for it.
    if (path) {
        path->editRenderingProperties().fill = colorFromText(idText);
        path->id = idText;
    }
    return path;
}

}  // namespace solvers
}  // namespace tq
