#pragma once
// Plain-text tables for logs and reports, filled row by row with operator<<:
//
//     kx::AsciiTableBuilder table("timings");
//     table << "operation" << "sum" << kx::AsciiTableBuilder::EndOfRow;
//     table << "load" << kx::kxStringUtils::humanizeDuration(ms, 1, false) <<
//     kx::AsciiTableBuilder::EndOfRow; text = table.toString();
//
// Each inserted value becomes one cell at the end of the row being filled; EndOfRow opens the next
// row; FuseWithNextCell makes the last cell of the row span the next column too. The rendering is
// described at toString. A builder is filled by one thread at a time.

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class AsciiTableBuilder {
public:
    class CellContent {
    public:
        explicit CellContent(std::string text) : mText(std::move(text)) {}
        const std::string& getText() const { return mText; }
        // The cell spans its column and the next one; their texts are shown one after the other.
        bool isFusedWithNext() const { return mFuseWithNext; }
        void setFusedWithNext(bool fused) { mFuseWithNext = fused; }

    private:
        std::string mText;
        bool mFuseWithNext = false;
    };
    using Row = std::vector<CellContent>;

    struct EndOfRowTag {};
    struct FuseWithNextCellTag {};
    static constexpr EndOfRowTag EndOfRow{};
    static constexpr FuseWithNextCellTag FuseWithNextCell{};

    explicit AsciiTableBuilder(std::string title = std::string());

    // Appends one cell holding value as a default-formatted stream writes it (global locale, precision
    // 6): 1234567.0 gives "1.23457e+06"; a null C string and the empty literal give an empty cell.
    template <typename T>
    AsciiTableBuilder& operator<<(const T& value) {
        std::stringstream stream;
        stream << value;
        currentRow().emplace_back(stream.str());
        return *this;
    }
    // Closes the row being filled and opens the next one.
    AsciiTableBuilder& operator<<(const EndOfRowTag&);
    // Marks the last cell of the row being filled as spanning the next column; no effect on an empty row.
    AsciiTableBuilder& operator<<(const FuseWithNextCellTag&);

    // Rows holding at least one cell, or closed by EndOfRow; the open row counts once it has a cell.
    size_t getRowCount() const;
    // Row index of getRowCount(); index must be below it.
    const Row& getRow(size_t index) const { return mRows[index]; }

    // The bordered table, one "\n"-terminated line each:
    //
    //     +-----------------------+
    //     | timings               |
    //     +-----------+-----+-----+
    //     | operation | sum | %   |
    //     +-----------+-----+-----+
    //     | load      | 1s  | 50% |
    //     | save      | 1s  | 50% |
    //     +-----------+-----+-----+
    //
    // The title box appears when the title is not empty; the first row is the header, ruled off when
    // more rows follow. Cells are left-aligned with one space of padding; widths count UTF-8 characters.
    // Short rows are completed with empty cells. A fused cell spans its columns, widening the last
    // of them when its text needs it; so does the title. An empty table with no title gives "".
    std::string toString() const;

    void setTitle(const std::string& title) { mTitle = title; }
    const std::string& getTitle() const { return mTitle; }
    // Drops every row (the title stays) and opens an empty first row.
    void resetTableBuilder();

private:
    Row& currentRow() { return mRows.back(); }

    std::string mTitle;      // shown above the header when not empty
    std::vector<Row> mRows;  // never empty: the last row is the one being filled
};

}  // namespace kx
