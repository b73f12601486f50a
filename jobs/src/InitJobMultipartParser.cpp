/*
 * Takes apart the reply to a job start request while it arrives. The begin, data and end calls
 * choose their branch by part name: jobinfo is gathered in memory and parsed as a JSON map once
 * complete, jobdata is written straight to a buffer device, and an error part makes the reply a
 * failure when it ends. The results land in objects that belong to the caller.
 */
#include "jobs/InitJobMultipartParser.h"

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxLogObject.h"
#include "orvane/tqParseSize.h"

namespace tq {

// The three outputs are kept as pointers, so the caller's objects must outlive the parser.
InitJobMultipartParser::InitJobMultipartParser(const kx::http::HttpHeaders& answerHeaders,
                                               std::vector<char>& workBuffer, const std::string& swapFolder,
                                               kx::kxVariant::kxVariantMapImpl& jobInfo,
                                               std::unique_ptr<kx::kxIoDevice>& payload,
                                               uint64_t& payloadLength)
    : MultiPartSaxParser(answerHeaders, workBuffer),
      mSwapFolder(swapFolder),
      mJobInfo(&jobInfo),
      mPayload(&payload),
      mPayloadLength(&payloadLength) {}

bool InitJobMultipartParser::onPartBegin() {
    const std::string& name = getPartName();
    if (name == "jobinfo") {
        mJobInfoBytes.clear();
        return true;
    }
    if (name == "jobdata") {
        std::string error;
        const std::vector<std::string>* lengthValues = getPartHeader("x-perlanth-data-length");
        // A missing header is passed on as an empty list. The device is created only once the
        // length has been accepted.
        if (!ParseSize(lengthValues != nullptr ? *lengthValues : std::vector<std::string>(), *mPayloadLength,
                       error)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to retrieve job size " << name << "->" << getPartFileName()
                                     << " " << error;
            return false;
        }
        mPayload->reset(new kx::kxIoDeviceMemoryChunkAndSwapBuffer(mSwapFolder, 32768, 1048576, 6291456));
        // Restarted with each new device, so that the count describes that device alone;
        // retrieveJob compares it with the declared length.
        mReceived = 0;
        return true;
    }
    if (name == "error") {
        mErrorText.clear();
        return true;
    }
    KX_LOG_CRITICAL(nullptr) << "Unexpected part name " << name;
    return false;
}

bool InitJobMultipartParser::onPartData(const char* data, size_t size) {
    const std::string& name = getPartName();
    if (name == "jobinfo") {
        mJobInfoBytes.insert(mJobInfoBytes.end(), data, data + size);
    } else if (name == "jobdata") {
        const size_t taken = (*mPayload)->writeBytes(data, size);
        mReceived += taken;
        if (taken != size) {
            KX_LOG_CRITICAL(nullptr) << "Fail to write jobdata " << (*mPayload)->getDeviceErrorMsg();
            return false;
        }
    } else if (name == "error") {
        mErrorText.append(data, size);
    }
    return true;
}

bool InitJobMultipartParser::onPartEnd() {
    const std::string& name = getPartName();
    if (name == "jobinfo") {
        // Cleared before parsing, so bad JSON, or JSON that is not a map, leaves an empty map
        // behind.
        mJobInfo->clear();
        kx::kxVariant value;
        std::string error;
        if (mJobInfoBytes.empty() ||
            !kx::json::Json2Variant::LoadFromString(std::string(mJobInfoBytes.begin(), mJobInfoBytes.end()),
                                                    value, error) ||
            !value.isMap()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to parse jobinfo";
            return false;
        }
        *mJobInfo = std::move(*value.editMap());
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<char>().swap(mJobInfoBytes);
        return true;
    }
    if (name == "jobdata") {
        // The cast holds because onPartBegin put a random access buffer here. Rewinding lets the
        // solver read from the first byte.
        static_cast<kx::kxIoDeviceRandomAccess*>(mPayload->get())
            ->seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
        return true;
    }
    if (name == "error") {
        KX_LOG_CRITICAL(nullptr) << "Fail to start job : " << mErrorText;
        return false;
    }
    return true;
}

}  // namespace tq
