// Initial load (dumpIn) and dump (dumpOut) of the document index store.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cli/docindex/DocIndexerStore.h"
#include "gravik/kxJsonParse.h"
#include "kxSystem/kxJsonString.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {

namespace {

// Appends {"id":<id>,"ts":<ts>,"type":<type>} and "\n"; false when id or type is not valid UTF-8.
bool appendCommandLine(std::string& out, const std::string& type, const std::string& id, int64_t ts) {
    kx::json::StringDevice device(out);
    out += "{\"id\":\"";
    if (!kx::json::Utf8StringToJsonStringIoDevice(id.data(), id.data() + id.size(), device, nullptr))
        return false;
    out += "\",\"ts\":";
    out += std::to_string(ts);
    out += ",\"type\":\"";
    if (!kx::json::Utf8StringToJsonStringIoDevice(type.data(), type.data() + type.size(), device, nullptr)) {
        return false;
    }
    out += "\"}\n";
    return true;
}

// A document that spans several lines (a folder file) becomes one line, so that the dump stays
// newline-delimited.
bool compactJson(std::string& text) {
    rapidjson::Document doc;
    if (!kx::json::ParseJsonDocument(doc, text.data(), text.size(), nullptr)) return false;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    text.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

}  // namespace

void DocIndexerStore::loadInitialContent(const kx::kxCancelInterfaceReadOnly& cancel) {
    const std::string& dumpIn = mParameters.dumpIn;
    if (dumpIn.empty()) return;
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    uint64_t added = 0;
    if (mParameters.dumpFormat == 2) {
        KX_LOG_INFO(nullptr) << "Initializing doc index from folder " << dumpIn;
        std::vector<std::string> files;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(dumpIn, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_regular_file(ec)) files.push_back(it->path().string());
        }
        if (ec) {
            KX_LOG_WARNING(nullptr) << "Fail to list folder " << dumpIn << " " << ec.message();
        }
        std::sort(files.begin(), files.end());
        std::vector<char> content;
        const DocIndexerCommand noCommand;
        for (const std::string& file : files) {
            kx::kxIoDeviceFileStream in(file, kx::kxIoDevice::Read, false);
            if (!in.isOpen() || !in.loadFullFileContent(content)) {
                KX_LOG_WARNING(nullptr) << "Fail to load dump file " << file << " " << in.getDeviceErrorMsg();
                continue;
            }
            if (cancel.shouldCancel()) break;
            std::string error;
            if (!indexDocument(noCommand, content.data(), content.size(), file, error, cancel, added)) {
                KX_LOG_WARNING(nullptr) << kx::kxStringUtils::escapeControlChars(error);
            }
        }
    } else {
        KX_LOG_INFO(nullptr) << "Initializing doc index from dump file " << dumpIn;
        kx::kxIoDeviceFileStream in(dumpIn, kx::kxIoDevice::Read, false);
        if (!in.isOpen()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to open dump file " << dumpIn;
        } else {
            kx::json::XNDJsonIterator rows(in, std::make_shared<std::vector<char>>());
            std::string error;
            if (!indexStream(rows, error, cancel, mParameters.dumpFormat == 0, added)) {
                KX_LOG_WARNING(nullptr) << kx::kxStringUtils::escapeControlChars(error);
            }
        }
    }
    const int64_t elapsed = kx::kxSystemUtils::GetTimeBaseMs() - start;
    KX_LOG_INFO(nullptr) << "Doc index initialized with " << added << " docs in "
                         << kx::kxStringUtils::humanizeDuration(elapsed, 1, false) << " from dump " << dumpIn;
}

void DocIndexerStore::writeDump() {
    const std::string& dumpOut = mParameters.dumpOut;
    if (dumpOut.empty() || mParameters.dumpFormat == 2) return;
    if (mIndex.empty()) {
        KX_LOG_INFO(nullptr) << "Skip index dump, it is empty";
        return;
    }
    KX_LOG_INFO(nullptr) << "Dump doc index to file " << dumpOut;
    // The swap writer may still be open (no search ran): the reader sees what was written.
    std::unique_ptr<kx::kxIoDeviceFileStream> reader = openSwapReader();
    kx::kxIoDeviceFileStream out(dumpOut, kx::kxIoDevice::Write, true);
    if (!out.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open dump file " << dumpOut;
        return;
    }
    std::vector<char> buffer;
    std::string text;
    std::string lines;
    uint64_t written = 0;
    uint64_t skipped = 0;
    bool writeFailed = false;
    for (const auto& type : mIndex) {
        for (const auto& doc : type.second) {
            // Read before writing anything, so that a document that cannot be read leaves no line.
            if (!readDocument(doc.second, text, buffer, *reader)) {
                KX_LOG_WARNING(nullptr)
                    << "Skip document " << kx::kxStringUtils::escapeControlChars(doc.first) << " of type "
                    << kx::kxStringUtils::escapeControlChars(type.first) << " in dump: it cannot be read";
                ++skipped;
                continue;
            }
            lines.clear();
            if (mParameters.dumpFormat == 0 &&
                !appendCommandLine(lines, type.first, doc.first, doc.second.ts)) {
                KX_LOG_WARNING(nullptr)
                    << "Skip document of type " << kx::kxStringUtils::escapeControlChars(type.first)
                    << " in dump: its id or type is not valid UTF-8";
                ++skipped;
                continue;
            }
            if (text.find('\n') != std::string::npos && !compactJson(text)) {
                KX_LOG_WARNING(nullptr)
                    << "Skip document " << kx::kxStringUtils::escapeControlChars(doc.first) << " of type "
                    << kx::kxStringUtils::escapeControlChars(type.first)
                    << " in dump: it spans several lines and is not JSON";
                ++skipped;
                continue;
            }
            lines += text;
            lines += '\n';
            if (out.writeBytes(lines.data(), lines.size()) != lines.size()) {
                writeFailed = true;
                break;
            }
            ++written;
        }
        if (writeFailed) break;
    }
    if (writeFailed || !out.close()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write dump file " << dumpOut << " " << out.getDeviceErrorMsg();
        return;
    }
    if (skipped > 0) {
        KX_LOG_WARNING(nullptr) << "Dump doc index skipped " << skipped << " documents";
    }
    KX_LOG_INFO(nullptr) << "Dump doc index wrote " << written << " docs to " << dumpOut;
}

}  // namespace tq
