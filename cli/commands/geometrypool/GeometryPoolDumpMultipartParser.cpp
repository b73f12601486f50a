/*
 * Turns the parts of a dump stream into records of the dump file while they arrive. onPartBegin
 * checks a part against the state and writes the head of its record, onPartData sends the body to
 * the file or collects it, and onPartEnd compares the sizes or evaluates the collected JSON. The
 * flags set at the beginning of a part decide what the other two do with it. Neither the version
 * nor the trailer of the file is written here; the counts are kept for the caller.
 */
#include "cli/commands/geometrypool/GeometryPoolDumpMultipartParser.h"

#include <iostream>
#include <limits>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLogObject.h"
#include "orvane/tqParseSize.h"

namespace tq {

namespace {

const kx::kxCancelInterfaceProxyReadOnly sNeverCancel;

// The JSON object of a collected body; empty for an empty body or one that is not an object.
kx::kxVariant::kxVariantMapImpl bodyMap(const std::string& body) {
    kx::kxVariant value;
    std::string error;
    // Unreadable JSON is not an error by itself: for "startofstream" it means counts of 0, and for
    // "error" a missing "ok", which refuses the stream.
    if (body.empty() || !kx::json::Json2Variant::LoadFromString(body, value, error) || !value.isMap()) {
        return kx::kxVariant::kxVariantMapImpl();
    }
    return *value.toMap();
}

// Missing, zero and negative counts all give 0. The result only scales the progress display and is
// not compared with the parts received.
int64_t countOf(const kx::kxVariant::kxVariantMapImpl& map, const char* key) {
    const auto found = map.find(key);
    const int64_t count = found != map.end() ? found->second.toInteger() : 0;
    return count > 0 ? count : 0;
}

}  // namespace

GeometryPoolDumpMultipartParser::GeometryPoolDumpMultipartParser(const kx::http::HttpHeaders& answerHeaders,
                                                                 std::vector<char>& workBuffer,
                                                                 kx::kxDataStream* dumpStream)
    : MultiPartSaxParser(answerHeaders, workBuffer), stream(dumpStream) {}

GeometryPoolDumpMultipartParser::~GeometryPoolDumpMultipartParser() = default;

// Returns false so that a caller can log and stop the parser in one statement.
bool GeometryPoolDumpMultipartParser::refuse(const std::string& message) {
    KX_LOG_CRITICAL(nullptr) << message;
    return false;
}

// A missing header goes to ParseSize as an empty list, so both cases take the same failure path.
bool GeometryPoolDumpMultipartParser::readSize(const char* header, const char* message, uint64_t& size) {
    static const std::vector<std::string> sNone;
    const std::vector<std::string>* values = getPartHeader(header);
    std::string error;
    if (!ParseSize(values != nullptr ? *values : sNone, size, error)) {
        return refuse(std::string(message) + getPartName() + "->" + getPartFileName() + " " + error);
    }
    // remaining is signed: a larger size would turn negative in the cast.
    if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return refuse(std::string(message) + getPartName() + "->" + getPartFileName() + " size out of range");
    }
    return true;
}

// The head of a "sourcemodeldata" (withName) or "generationdata" record.
bool GeometryPoolDumpMultipartParser::beginDataPart(bool withName) {
    // Sizes and digests are fetched before the first write, so a part refused for its headers adds
    // nothing to the file. The writes follow the record layout that
    // GeometryPoolDumpReader::readSourceModels reads back.
    uint64_t length = 0, rawLength = 0;
    if (!readSize("x-perlanth-data-length", "Fail to retrieve compressed size ", length) ||
        !readSize("x-perlanth-uncompressed-data-length", "Fail to retrieve raw size ", rawLength)) {
        return false;
    }
    const std::vector<std::string>* digests = getPartHeader("Digest");
    if (digests == nullptr) {
        return refuse("Fail to retrieve digests " + getPartName() + "->" + getPartFileName());
    }
    // The body holds the compressed bytes, so length is what gets counted down; rawLength is only
    // recorded.
    remaining = static_cast<int64_t>(length);
    inDataPart = true;
    if (progress) progress->incrementCurrentStepProgress(1.0);
    if (withName) {
        ++sourceModelCount;
        *stream << getPartFileName();
    }
    *stream << length << rawLength;
    stream->writeContainer(*digests);
    if (!stream->good()) {
        return refuse("Fail to write to file " + stream->getErrorMsg());
    }
    return true;
}

// The state moves before the headers are read, so after a refusal it may already name the refused
// part. inDataPart needs no reset here because onPartEnd clears it.
bool GeometryPoolDumpMultipartParser::onPartBegin() {
    collectBody = false;
    body.clear();
    const std::string& name = getPartName();
    if (name == "convresult") {
        // Refused once a source model has begun, since the file stores all conversion results
        // first and the reader relies on it.
        if (state != Opened && state != ConvResults) return refuse("Stream inconsistency");
        state = ConvResults;
        uint64_t size = 0;
        if (!readSize("x-perlanth-data-length", "Fail to retrieve size ", size)) return false;
        if (progress) progress->incrementCurrentStepProgress(1.0);
        ++convResultCount;
        *stream << size;
        if (!stream->good()) return refuse("Fail to write to file " + stream->getErrorMsg());
        remaining = static_cast<int64_t>(size);
        inDataPart = true;
        return true;
    }
    if (name == "sourcemodeldata") {
        if (state != Opened && state != ConvResults && state != SourceModelComplete) {
            return refuse("Stream inconsistency");
        }
        state = SourceModelData;
        // The id becomes the record's name and pairs the two parts: it cannot be empty.
        if (!pendingSourceModelId.empty() || getPartFileName().empty()) return refuse("Stream inconsistency");
        pendingSourceModelId = getPartFileName();
        return beginDataPart(true);
    }
    if (name == "generationdata") {
        if (state != SourceModelData) return refuse("Stream inconsistency");
        state = SourceModelComplete;
        // The second half of the record carries no id, so data of another model would be attached
        // to this one unnoticed.
        if (getPartFileName() != pendingSourceModelId) return refuse("Stream inconsistency");
        if (!beginDataPart(false)) return false;
        // Cleared only once the head is written. Until then "error" and "endofstream" are refused.
        pendingSourceModelId.clear();
        return true;
    }
    if (name == "error") {
        // Inside a source model the record is half written: no end may follow.
        if (!pendingSourceModelId.empty()) return refuse("Stream inconsistency");
        // From here only "endofstream" or a further "error" is accepted. An "error" that comes
        // after "endofstream" also takes the state back from Complete.
        state = ServerError;
        collectBody = true;
        return true;
    }
    if (name == "startofstream") {
        if (state != Nothing) return refuse("Stream inconsistency");
        state = Opened;
        collectBody = true;
        return true;
    }
    if (name == "endofstream") {
        if ((state != Opened && state != ConvResults && state != SourceModelComplete &&
             state != ServerError) ||
            !pendingSourceModelId.empty()) {
            return refuse("Stream inconsistency");
        }
        state = Complete;
        return true;
    }
    return refuse("Unexpected part " + name);
}

// May be called many times for one part. The body of "endofstream" matches neither flag and is
// dropped.
bool GeometryPoolDumpMultipartParser::onPartData(const char* data, size_t size) {
    if (collectBody) {
        body.append(data, size);
    } else if (inDataPart) {
        if (stream->writeRawData(data, size) != size) {
            return refuse("Fail to write to file " + stream->getErrorMsg());
        }
        remaining -= static_cast<int64_t>(size);
    }
    return true;
}

// Does nothing the second time, so an "error" followed by "endofstream" ends the console line
// once.
void GeometryPoolDumpMultipartParser::endProgress() {
    if (!progress) return;
    progress.reset();
    std::cout << std::endl;
}

bool GeometryPoolDumpMultipartParser::onPartEnd() {
    if (inDataPart) {
        inDataPart = false;
        // A positive rest means missing bytes, a negative one surplus: 10 announced and 12
        // received give -2. The surplus is already in the file by then.
        if (remaining != 0) {
            KX_LOG_CRITICAL(nullptr)
                << "Stream inconsitency, expected part size != received part size, delta=" << remaining;
            return false;
        }
        return true;
    }
    const std::string& name = getPartName();
    if (name == "error") {
        endProgress();
        const kx::kxVariant::kxVariantMapImpl map = bodyMap(body);
        const auto ok = map.find("ok");
        // With "ok" true the stream may still go on to "endofstream" and count as complete.
        if (ok != map.end() && ok->second.toBool()) return true;
        return refuse("Geometry pool dump stream is incomplete, got an api error");
    }
    if (name == "startofstream") {
        const kx::kxVariant::kxVariantMapImpl map = bodyMap(body);
        progress.reset(new kx::kxProgressNotifierConsoleView(nullptr, 50, sNeverCancel));
        // A source model counts twice because beginDataPart steps once for each of its two parts:
        // 3 models and 5 conversion results give 11 steps.
        const double maximum = 2.0 * static_cast<double>(countOf(map, "sourcemodelcount")) +
                               static_cast<double>(countOf(map, "convresultcount"));
        kx::kxProgressNotifierInterface::beginStepGroup(*progress, maximum);
        return true;
    }
    if (name == "endofstream") {
        endProgress();
    }
    return true;
}

}  // namespace tq
