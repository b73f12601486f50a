#include "kxSystem/kxAsciiTableBuilder.h"

#include <algorithm>

namespace kx {

namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t displayWidth(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++width;
    }
    return width;
}

// A run of cells shown as one: from column first over span columns.
struct Group {
    size_t first;
    size_t span;
    std::string text;
};

std::vector<Group> groupsOf(const AsciiTableBuilder::Row& row, size_t columns) {
    std::vector<Group> groups;
    size_t column = 0;
    while (column < columns) {
        Group group{column, 1, std::string()};
        if (column < row.size()) group.text = row[column].getText();
        while (column < row.size() && row[column].isFusedWithNext() && column + 1 < columns) {
            ++column;
            ++group.span;
            if (column < row.size()) group.text += row[column].getText();
        }
        groups.push_back(std::move(group));
        ++column;
    }
    return groups;
}

// Inner width of columns first .. first + span - 1 seen as one cell (the " | " between them included).
size_t spanWidth(const std::vector<size_t>& widths, size_t first, size_t span) {
    size_t width = 0;
    for (size_t i = first; i < first + span; ++i) width += widths[i];
    return width + 3 * (span - 1);
}

std::string ruleLine(const std::vector<size_t>& widths) {
    std::string line = "+";
    for (size_t width : widths) line.append(width + 2, '-').push_back('+');
    return line + "\n";
}

std::string cellLine(const std::vector<Group>& groups, const std::vector<size_t>& widths) {
    std::string line = "|";
    for (const Group& group : groups) {
        const size_t width = spanWidth(widths, group.first, group.span);
        line.push_back(' ');
        line.append(group.text);
        line.append(width - displayWidth(group.text) + 1, ' ');
        line.push_back('|');
    }
    return line + "\n";
}

}  // namespace

AsciiTableBuilder::AsciiTableBuilder(std::string title) : mTitle(std::move(title)), mRows(1) {}

AsciiTableBuilder& AsciiTableBuilder::operator<<(const EndOfRowTag&) {
    mRows.emplace_back();
    return *this;
}

AsciiTableBuilder& AsciiTableBuilder::operator<<(const FuseWithNextCellTag&) {
    if (!currentRow().empty()) currentRow().back().setFusedWithNext(true);
    return *this;
}

size_t AsciiTableBuilder::getRowCount() const {
    return mRows.back().empty() ? mRows.size() - 1 : mRows.size();
}

void AsciiTableBuilder::resetTableBuilder() {
    mRows.clear();
    mRows.emplace_back();
}

std::string AsciiTableBuilder::toString() const {
    const size_t rowCount = getRowCount();
    size_t columns = 0;
    for (size_t r = 0; r < rowCount; ++r) columns = std::max(columns, mRows[r].size());

    if (columns == 0) {
        if (mTitle.empty()) return std::string();
        const std::vector<size_t> widths{displayWidth(mTitle)};
        const std::string rule = ruleLine(widths);
        return rule + cellLine({Group{0, 1, mTitle}}, widths) + rule;
    }

    std::vector<std::vector<Group>> rows;
    rows.reserve(rowCount);
    for (size_t r = 0; r < rowCount; ++r) rows.push_back(groupsOf(mRows[r], columns));

    // Single cells set the widths; fused cells and the title widen the last column they cover.
    std::vector<size_t> widths(columns, 0);
    for (const std::vector<Group>& row : rows) {
        for (const Group& group : row) {
            if (group.span == 1)
                widths[group.first] = std::max(widths[group.first], displayWidth(group.text));
        }
    }
    for (const std::vector<Group>& row : rows) {
        for (const Group& group : row) {
            const size_t available = spanWidth(widths, group.first, group.span);
            const size_t needed = displayWidth(group.text);
            if (needed > available) widths[group.first + group.span - 1] += needed - available;
        }
    }
    const size_t inner = spanWidth(widths, 0, columns);
    const size_t titleWidth = displayWidth(mTitle);
    if (titleWidth > inner) widths.back() += titleWidth - inner;

    const std::string rule = ruleLine(widths);
    std::string text;
    if (!mTitle.empty()) {
        const std::vector<size_t> whole{spanWidth(widths, 0, columns)};
        text += ruleLine(whole);
        text += cellLine({Group{0, 1, mTitle}}, whole);
    }
    text += rule;
    for (size_t r = 0; r < rows.size(); ++r) {
        text += cellLine(rows[r], widths);
        if (r == 0 && rows.size() > 1) text += rule;
    }
    text += rule;
    return text;
}

}  // namespace kx
