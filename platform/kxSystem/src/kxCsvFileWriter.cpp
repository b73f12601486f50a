/*
 * Writes rows to a numbered series of CSV files, moving to a new file once the current one holds
 * mRowsPerFile rows. The constructor opens the first file at once; callers fetch the stream
 * through getStream, write cells into it and end each row with endRow here, since the row counters
 * move only there. The stream refers to the file device, so it is flushed and dropped before the
 * device is closed or replaced.
 */
#include "kxSystem/kxCsvFileWriter.h"

#include "kxSystem/kxDirUtils.h"

namespace kx {

kxCsvFileWriter::kxCsvFileWriter(const std::string& folder, const std::string& baseName, uint64_t rowsPerFile,
                                 char separator, char quote, const char* lineEnd, bool headerInEveryFile)
    : mFolder(folder),
      mBaseName(baseName),
      mRowsPerFile(rowsPerFile),
      mSeparator(separator),
      mQuote(quote),
      mLineEnd(lineEnd != nullptr ? lineEnd : "\n"),
      mHeaderInEveryFile(headerInEveryFile) {
    openFile();
}

kxCsvFileWriter::~kxCsvFileWriter() { close(); }

std::string kxCsvFileWriter::getCurrentFilePath() const {
    // Index 1 gives base.csv, index 2 gives base_2.csv.
    const std::string name =
        mFileIndex == 1 ? mBaseName + ".csv" : mBaseName + "_" + std::to_string(mFileIndex) + ".csv";
    return kxDirUtils::JoinPath(mFolder, name);
}

bool kxCsvFileWriter::isOpen() const { return !mClosed && mFile && mFile->isOpen(); }

bool kxCsvFileWriter::openFile() {
    // The stream's destructor flushes into the old device, so it must run before mFile is
    // replaced.
    mStream.reset();
    mFile = std::make_unique<kxIoDeviceFileStream>(getCurrentFilePath(), kxIoDevice::Write, true);
    if (!mFile->isOpen()) {
        mError = mFile->getDeviceErrorMsg();
    }
    // A stream over a closed file records its failures there; the rows are lost, the caller sees
    // isOpen false and the error.
    mStream = std::make_unique<kxCsvStream>(*mFile, mSeparator, mQuote, mLineEnd.c_str());
    mRowsInFile = 0;
    return mFile->isOpen();
}

void kxCsvFileWriter::writeHeader() {
    for (const std::string& header : mHeaders) {
        mStream->writeCell(header);
    }
    mStream->endRow();
}

void kxCsvFileWriter::setHeaders(const std::vector<std::string>& headers) {
    if (mClosed) {
        return;
    }
    // Kept so that nextFile can repeat the header row; header rows are not counted in mRowsInFile.
    mHeaders = headers;
    writeHeader();
}

void kxCsvFileWriter::nextFile() {
    if (!mStream->flush()) {
        mError = "Fail to write " + getCurrentFilePath();
    }
    mStream.reset();
    mFile->close();
    ++mFileIndex;
    if (openFile() && mHeaderInEveryFile && !mHeaders.empty()) {
        writeHeader();
    }
}

kxCsvStream& kxCsvFileWriter::getStream() {
    // The switch waits until the stream is next requested, so no empty file follows the last row.
    // With a limit of 2, the third row's getStream opens base_2.csv; a limit of 0 disables
    // switching.
    if (!mClosed && mRowsPerFile != 0 && mRowsInFile >= mRowsPerFile) {
        nextFile();
    }
    return *mStream;
}

void kxCsvFileWriter::endRow() {
    if (mClosed) {
        return;
    }
    mStream->endRow();
    ++mRowCount;
    ++mRowsInFile;
}

bool kxCsvFileWriter::close() {
    if (mClosed) {
        return mError.empty();
    }
    mClosed = true;
    // A file that failed to open makes the result false even if no row was written.
    bool ok = mFile->isOpen();
    if (mStream && !mStream->flush()) {
        mError = "Fail to write " + getCurrentFilePath();
        ok = false;
    }
    if (!mFile->close()) {
        mError = mFile->getDeviceErrorMsg();
        ok = false;
    }
    return ok;
}

}  // namespace kx
