#pragma once
// The parser of the reply to a job start: a multipart body with the parts "jobinfo" (a JSON object,
// parsed into the map when the part ends), "jobdata" (the payload, written into a new memory device
// that spills to the swap folder; "x-perlanth-data-length" must give its length) and "error" (the
// backend refuses the job). Any other part name stops the parsing; a repeated part replaces the
// earlier one. The caller compares the declared length with getReceivedPayloadBytes.
// One thread (the job road's, inside the HTTP request).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxVariant.h"
#include "wendrel/HttpHeaders.h"
#include "wendrel/MultiPartSaxParser.h"

namespace tq {

class InitJobMultipartParser : public kx::http::MultiPartSaxParser {
public:
    // All borrowed: they must outlive the parser (the payload device it makes outlives it).
    InitJobMultipartParser(const kx::http::HttpHeaders& answerHeaders, std::vector<char>& workBuffer,
                           const std::string& swapFolder, kx::kxVariant::kxVariantMapImpl& jobInfo,
                           std::unique_ptr<kx::kxIoDevice>& payload, uint64_t& payloadLength);

    // Bytes written into the current payload device.
    uint64_t getReceivedPayloadBytes() const { return mReceived; }
    const std::string& getErrorText() const { return mErrorText; }

protected:
    bool onPartBegin() override;
    bool onPartData(const char* data, size_t size) override;
    bool onPartEnd() override;

private:
    std::string mSwapFolder;                    // where the payload spills
    std::string mErrorText;                     // content of the "error" part
    kx::kxVariant::kxVariantMapImpl* mJobInfo;  // filled when "jobinfo" ends
    std::vector<char> mJobInfoBytes;            // "jobinfo" collected so far
    std::unique_ptr<kx::kxIoDevice>* mPayload;  // the caller's payload slot
    uint64_t* mPayloadLength;                   // the declared payload length
    uint64_t mReceived = 0;                     // payload bytes written
};

}  // namespace tq
