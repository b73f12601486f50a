#pragma once
// Parser of a geometry pool's dump stream (the multipart answer of its "dump" path): checks the order
// of the parts and their headers and writes each accepted part into the dump file's data stream as it
// arrives (GeometryPoolDumpFile.h), bodies never held in memory.
//
// Order of a complete stream, and the state each part begins:
//   "startofstream" (JSON {"sourcemodelcount", "convresultcount"})   0 -> 1
//   "convresult" x M                                                  1, 2 -> 2
//   ("sourcemodeldata" then "generationdata", file name = id) x N     1, 2, 4 -> 3 -> 4
//   "endofstream"                                                     1, 2, 4, 5 -> 6
//   "error" (JSON {"ok"}) may come in any state but 3                 -> 5
// A stream is complete only in state 6. Any other order, a bad size or a missing "Digest" header, a
// body whose size differs from its "x-perlanth-data-length", an "error" part whose "ok" is not true,
// or an unknown part logs one CRITICAL line and stops the parser (the request writing into it fails).
// What was written before a refusal stays in the stream: the caller discards the file.
//
// The stream is borrowed; one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxProgressNotifierConsoleView.h"
#include "wendrel/MultiPartSaxParser.h"

namespace tq {

class GeometryPoolDumpMultipartParser : public kx::http::MultiPartSaxParser {
public:
    enum State : int32_t {
        Nothing = 0,
        Opened = 1,
        ConvResults = 2,
        SourceModelData = 3,
        SourceModelComplete = 4,
        ServerError = 5,
        Complete = 6,
    };

    // answerHeaders, workBuffer: as the base parser. stream: the dump file's (borrowed).
    GeometryPoolDumpMultipartParser(const kx::http::HttpHeaders& answerHeaders, std::vector<char>& workBuffer,
                                    kx::kxDataStream* stream);
    ~GeometryPoolDumpMultipartParser() override;

    int32_t getState() const { return state; }
    bool isComplete() const { return state == Complete; }
    uint64_t getConvResultCount() const { return convResultCount; }
    uint64_t getSourceModelCount() const { return sourceModelCount; }

protected:
    bool onPartBegin() override;
    bool onPartData(const char* data, size_t size) override;
    bool onPartEnd() override;

private:
    bool refuse(const std::string& message);
    // Reads a size header of the current part; message starts the failure line.
    bool readSize(const char* header, const char* message, uint64_t& size);
    bool beginDataPart(bool withName);
    void endProgress();

    kx::kxDataStream* stream;          // the dump file's, borrowed
    int32_t state = Nothing;           // see State
    bool collectBody = false;          // the current part's body goes to body
    std::string pendingSourceModelId;  // id of a "sourcemodeldata" whose "generationdata" is due
    std::string body;                  // body of the current "startofstream" or "error" part
    int64_t remaining = 0;             // body bytes still expected of the current data part
    bool inDataPart = false;           // the current part's body goes to the stream
    uint64_t convResultCount = 0;      // "convresult" parts accepted
    uint64_t sourceModelCount = 0;     // "sourcemodeldata" parts accepted
    std::unique_ptr<kx::kxProgressNotifierConsoleView> progress;  // from "startofstream" to the end
};

}  // namespace tq
