#pragma once
// A CSV report written to files of a folder: "<folder>/<baseName>.csv", and when a file has received
// rowsPerFile rows (header excluded), "<baseName>_2.csv", "<baseName>_3.csv" and so on, each with
// the header row when headerInEveryFile is set (else only the first one has it). Cells go through
// kxCsvStream (quoting, formula guard).
//
// Writing a row: cells on getStream(), then endRow() of the writer (not of the stream).
// One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxCsvStream.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace kx {

class kxCsvFileWriter {
public:
    // Opens the first file at once (truncating it); check isOpen. rowsPerFile 0 means no limit.
    kxCsvFileWriter(const std::string& folder, const std::string& baseName, uint64_t rowsPerFile,
                    char separator, char quote, const char* lineEnd, bool headerInEveryFile);
    kxCsvFileWriter(const kxCsvFileWriter&) = delete;
    kxCsvFileWriter& operator=(const kxCsvFileWriter&) = delete;
    ~kxCsvFileWriter();

    bool isOpen() const;
    // Why the last open or write failed; empty while all went well.
    const std::string& getLastError() const { return mError; }
    // Path of the file being written.
    std::string getCurrentFilePath() const;

    // Writes the header row into the current file (and remembers it for the next files).
    void setHeaders(const std::vector<std::string>& headers);
    // The stream of the next row: the current file, or the next one when the current one is full.
    kxCsvStream& getStream();
    // Ends the row begun on getStream().
    void endRow();
    // Rows written so far, header rows excluded.
    uint64_t getRowCount() const { return mRowCount; }

    // Flushes and closes; false when a write or the close failed. Rows written afterwards are lost.
    bool close();

private:
    bool openFile();
    void writeHeader();
    void nextFile();

    std::string mFolder;
    std::string mBaseName;
    uint64_t mRowsPerFile;
    char mSeparator;
    char mQuote;
    std::string mLineEnd;
    bool mHeaderInEveryFile;
    std::vector<std::string> mHeaders;            // set by setHeaders
    std::unique_ptr<kxIoDeviceFileStream> mFile;  // the current file
    std::unique_ptr<kxCsvStream> mStream;         // cells into mFile
    uint64_t mFileIndex = 1;                      // 1 for "<base>.csv", n for "<base>_<n>.csv"
    uint64_t mRowsInFile = 0;                     // data rows of the current file
    uint64_t mRowCount = 0;                       // data rows of every file
    std::string mError;                           // last failure
    bool mClosed = false;                         // close() ran
};

}  // namespace kx
