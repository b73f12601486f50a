/*
 * Runs a Lua script over the documents of a Brotli-compressed dump and writes the results as a new
 * dump. RunMetadataDocScript hands the work to the script process, where runScript loads the
 * script, copies the plain header and sets up both streams, and runRecords then converts one
 * record at a time. Failures travel up as false plus a message, and the first one is kept.
 */
#include "migration/shared/MetadataDocScript.h"

#include <memory>

#include "ScriptProcess.h"
#include "gravik/kxJsonParse.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "migration/shared/LuaSandbox.h"
#include "migration/shared/MetadataDocRecords.h"

namespace tq::migration::shared {
namespace {

constexpr size_t kDeviceBuffer = 26214400;
constexpr int kCompressionLevel = 9;

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

// Decompresses in, runs the sandbox on each record, compresses into out. In the script process.
bool runRecords(kx::kxIoDevice& in, kx::kxIoDevice& out, LuaSandbox& sandbox, ScriptReporter& reporter,
                bool diagnostics, std::string& error) {
    // One record is reused throughout: id, type and timestamp pass from input to output as read,
    // and only data is replaced.
    MetadataDocRecord record;
    std::string message;
    rapidjson::Document document;
    std::string result;
    for (;;) {
        const RecordRead read = ReadMetadataDocRecord(in, record, message);
        if (read == RecordRead::End) return true;
        if (read == RecordRead::Failed) return fail(error, message);
        const std::string id(record.id.begin(), record.id.end());
        const std::string prefix = "Fail to run the migration script on document " + id + ": ";
        std::string parseError;
        if (!kx::json::ParseJsonDocument(document, record.data.data(), record.data.size(), &parseError)) {
            return fail(error, prefix + parseError);
        }
        if (!document.IsObject()) return fail(error, prefix + "the document is not a JSON object");
        if (diagnostics) {
            reporter.debug("script input " + id + ": " + std::string(record.data.begin(), record.data.end()));
        }
        reporter.beginCall(id);
        const bool called = sandbox.call(document, id, record.type, result, message);
        // Taken before the result is checked, so that what a failing call printed is still
        // reported. The print allowance is not refilled here: loading and all documents share it.
        reporter.printed(sandbox.takePrinted());
        reporter.endCall();
        if (!called) return fail(error, prefix + message);
        if (diagnostics) reporter.debug("script output " + id + ": " + result);
        // The record's size field has 32 bits; a result of 4294967296 bytes would be stored as
        // size 0.
        if (result.size() > UINT32_MAX) return fail(error, prefix + "the result is larger than 4 GiB");
        record.data.assign(result.begin(), result.end());
        WriteMetadataDocRecord(out, record);
        if (out.hasDeviceError())
            return fail(error, "Fail to write document " + id + ": " + out.getDeviceErrorMsg());
    }
}

// The whole step, in the script process.
bool runScript(const std::string& scriptText, const std::string& inputPath, const std::string& outputPath,
               const MetadataDocScriptLimits& limits, bool diagnostics, ScriptReporter& reporter,
               std::string& error) {
    // One Lua state serves the whole dump, so globals the script sets for one document are still
    // there for the next. The instruction budget starts anew with each call.
    LuaSandbox sandbox(limits);
    std::string message;
    reporter.beginCall(std::string());
    // Loading comes before the files are opened, so a script that does not load leaves the output
    // path untouched.
    const bool loaded = sandbox.load(scriptText, message);
    reporter.printed(sandbox.takePrinted());
    reporter.endCall();
    if (!loaded) return fail(error, "Fail to load the migration script: " + message);

    kx::kxIoDeviceFileStream input(inputPath, kx::kxIoDevice::Read, false);
    if (!input.isOpen()) return fail(error, "Fail to open " + inputPath + ": " + input.getDeviceErrorMsg());
    kx::kxIoDeviceFileStream output(outputPath, kx::kxIoDevice::Write, true);
    if (!output.isOpen()) return fail(error, "Fail to open output file " + outputPath);
    unsigned char header[12];
    // The header lies outside the compressed stream: its first four bytes must decode to 4 (04 00
    // 00 00), the other eight are copied unchecked. It has to be consumed before the decompressor
    // takes over the input.
    if (input.readBytes(reinterpret_cast<char*>(header), 12) != 12 || DecodeU32(header) != 4) {
        return fail(error, "Invalid metadata dump version in " + inputPath);
    }
    output.writeBytes(reinterpret_cast<const char*>(header), 12);

    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(
        kx::kxIoDeviceDelegable::Brotli, kDeviceBuffer, UINT64_MAX);
    std::unique_ptr<kx::kxIoDeviceDelegable> compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(
        kx::kxIoDeviceDelegable::Brotli, kCompressionLevel, kDeviceBuffer);
    if (!decompressor || !decompressor->beginDelegation(&input, kx::kxIoDevice::Read)) {
        return fail(error, "Fail to read " + inputPath);
    }
    if (!compressor || !compressor->beginDelegation(&output, kx::kxIoDevice::Write)) {
        return fail(error, "Fail to write " + outputPath);
    }
    bool ok = runRecords(*decompressor, *compressor, sandbox, reporter, diagnostics, error);
    // Both delegations are ended even after a failure; testing ok keeps a later error from
    // replacing the first message.
    if (!decompressor->endDelegation() && ok) {
        ok = fail(error, "Fail to read " + inputPath + ": " + decompressor->getDeviceErrorMsg());
    }
    // The end record is a zero id size, which ReadMetadataDocRecord reports as End. It belongs
    // inside the compressed stream, hence before endDelegation.
    WriteMetadataDocEndRecord(*compressor);
    if (!compressor->endDelegation() && ok) {
        ok = fail(error, "Fail to write " + outputPath + ": " + compressor->getDeviceErrorMsg());
    }
    if (!output.close() && ok)
        ok = fail(error, "Fail to write " + outputPath + ": " + output.getDeviceErrorMsg());
    return ok;
}

}  // namespace

bool RunMetadataDocScript(const std::string& scriptText, const std::string& inputPath,
                          const std::string& outputPath, const MetadataDocScriptLimits& limits,
                          bool diagnostics, std::string& error, const kx::kxCancelInterfaceReadOnly* cancel) {
    // The sandbox limits instructions and memory but does not read callMilliseconds, so the time
    // limit is passed on here.
    return RunInScriptProcess(
        [&](ScriptReporter& reporter, std::string& failure) {
            return runScript(scriptText, inputPath, outputPath, limits, diagnostics, reporter, failure);
        },
        limits.callMilliseconds, limits.printCapBytes, cancel, error);
}

}  // namespace tq::migration::shared
