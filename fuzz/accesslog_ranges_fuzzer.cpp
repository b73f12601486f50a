// Drives tq::AccessLogAnalyzer::analyzeFiles (the access-log file reader cutting a file into byte
// ranges at line ends) on a file holding the input after its first byte, which sets the range size
// (1 to 64 bytes). The report, the request table and the error rows must be those of the file read
// as one range by AccessLogAnalyzer::operator().
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "cli/commands/CliLibrary.h"
#include "cli/diag/AccessLogAnalyzer.h"
#include "cli/diag/AccessLogReport.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

struct Setup {
    Setup() : pool(2) {
        tq::initializePerlanthCliLibrary();
        kx::kxVariant::kxVariantListImpl records;
        tq::loadApiReferences(routes, records);
        expressions = tq::AccessLogAnalyzer::CompileExpressions();
        analyzer.mLineRegExp = expressions[0].get();
        analyzer.mApiReferences = &routes;
        analyzer.mDateMin = "1970-01-31";
        analyzer.mStatusRegExp = expressions[1].get();
        analyzer.mTimesRegExp = expressions[2].get();
        analyzer.mBytesSplitRegExp = expressions[3].get();
        analyzer.mBytesRegExp = expressions[4].get();
        analyzer.mCompressionRegExp = expressions[5].get();
        analyzer.mFileBaseName = "stats";
        folder = kxtest::ProgramTempFolder("accesslog_ranges_fuzzer");
    }

    // Report, request table and error rows of the log read with ranges of rangeBytes (0: as one
    // range, through operator()).
    void read(int64_t rangeBytes, const std::string& path, std::string texts[3]) {
        // Each way of reading has its own folder, so the second run does not overwrite the table
        // of the first.
        const std::string out = folder + (rangeBytes == 0 ? "/whole" : "/ranges");
        kx::kxDirUtils::MkpathUtf8(out);
        // The folders are reused for every input. A table left by an earlier input would otherwise
        // be read below when this run writes none.
        std::remove((out + "/stats_0_access_log.csv").c_str());
        // Starting at 0 on each call gives the table the same name, stats_0_access_log.csv, in
        // both runs.
        int32_t counter = 0;
        kx::kxMutex mutex;
        std::string errors;
        kx::kxIoDeviceByteContainer<std::string> errorsDevice(errors);
        auto errorsCsv = std::make_unique<kx::kxCsvStream>(errorsDevice, ';', '"', "\r\n");
        // The pointers set here refer to locals of this call, so they must be set again on every
        // call before the analyzer runs.
        analyzer.mOutputFolder = out;
        analyzer.mRequestTableCounter = &counter;
        analyzer.mErrorsMutex = &mutex;
        analyzer.mErrorsCsv = errorsCsv.get();
        tq::AccessLogAnalyzer::Result result;
        if (rangeBytes == 0) {
            kx::kxProgressNotifierCancelSupportOnly never;
            analyzer(path, result, never);
        } else {
            analyzer.mRangeBytes = rangeBytes;
            if (!analyzer.analyzeFiles({path}, result, pool, nullptr)) std::abort();
        }
        // Destroying the stream before errors is copied lets any rows it still holds reach the
        // string.
        errorsCsv.reset();
        kx::kxVariant::kxVariantMapImpl document;
        bool anyError = false;
        tq::buildAccessLogReport(result, document, anyError);
        if (!kx::json::Json2Variant::Convert(document, texts[0], false)) std::abort();
        // A table that was not written reads as empty text, so two runs without a table compare
        // equal.
        std::ifstream table(out + "/stats_0_access_log.csv", std::ios::binary);
        texts[1].assign(std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>());
        texts[2] = errors;
    }

    // The analyzer points into routes and expressions, which are declared first and therefore
    // destroyed after it.
    tq::ApiReferenceNode routes;
    std::vector<std::unique_ptr<kx::kxRegExp>> expressions;
    tq::AccessLogAnalyzer analyzer;
    kx::ConcurrentPool pool;
    std::string folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size == 0) return 0;
    // A first byte of 200 gives 1 + 200 % 64 = 9 bytes. The result is never 0, which read() takes
    // as the whole file.
    const int64_t rangeBytes = 1 + data[0] % 64;
    const std::string path = setup.folder + "/access.log";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // it is read. An input of one byte gives an empty log.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    std::string whole[3];
    std::string ranges[3];
    setup.read(0, path, whole);
    setup.read(rangeBytes, path, ranges);
    // Index 0 is the report, 1 the request table and 2 the error rows; the message prints it to
    // show which one differs.
    for (int k = 0; k < 3; ++k) {
        if (whole[k] != ranges[k]) {
            std::fprintf(stderr, "ranges of %lld bytes differ from the whole file (%d)\n",
                         static_cast<long long>(rangeBytes), k);
            std::abort();
        }
    }
    return 0;
}
