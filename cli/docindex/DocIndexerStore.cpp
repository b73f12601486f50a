/*
 * Stores documents by type and id, with their text in memory or, beyond a memory budget, in a swap
 * file. indexStream reads the rows, alone or as pairs of command and document, and passes each
 * document to indexDocument, which checks, cleans and compresses it as the parameters ask;
 * placeDocument then stores the bytes and updates the index. Reading goes the other way: readEntry
 * fetches the stored bytes and readDocument inflates them, with a reader supplied by the caller.
 * Indexing has to be finished before freeze, which closes the swap writer and makes later
 * indexStream calls fail.
 */
#include "cli/docindex/DocIndexerStore.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <system_error>

#include "gravik/kxJsonParse.h"
#include "gravik/kxJsonSchema.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxPageAdvice.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxUUID.h"

namespace tq {

// Created by the store's constructor when validation is on; otherwise the store has no holder.
struct DocIndexerSchemaHolder {
    kx::json::JsonSchema schema;
};

namespace {

const char* const kDefaultDocumentSchema =
    R"({"type":"object","properties":{"id":{"type":"string"},"type":{"type":"string"},"ts":{"type":"integer"}}})";

// Integer conversion of a member: integers as they are, reals truncated, texts parsed, booleans 0/1.
int64_t valueAsInteger(const rapidjson::Value& value, int64_t fallback) {
    // Examples: 7.9 gives 7, -7.9 gives -7, true gives 1, the text "42abc" gives 42, and "abc",
    // null, arrays and objects give 0.
    if (value.IsInt64()) return value.GetInt64();
    if (value.IsUint64()) return static_cast<int64_t>(value.GetUint64());
    if (value.IsDouble()) {
        const double d = value.GetDouble();
        // The bounds lie just inside the 64-bit range of about 9.22e18, because converting a
        // double outside that range is undefined. NaN, infinities and larger values give the
        // fallback.
        if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(d);
        return fallback;
    }
    if (value.IsBool()) return value.GetBool() ? 1 : 0;
    if (value.IsString()) {
        char* end = nullptr;
        // strtoll sets errno on overflow but does not reset it on success, so an older error would
        // spoil the test below. Overflow and a text without digits give 0, not the fallback.
        errno = 0;
        const long long n = std::strtoll(value.GetString(), &end, 10);
        return (errno == 0 && end != value.GetString()) ? n : 0;
    }
    return 0;
}

// The command line in the form the dump writes and bulk clients send: {"id":"...","ts":N,"type":"..."}
// with the three members once each in any order, no blanks, texts of printable ASCII without escapes
// and an integer of at most 18 digits. True when the line has exactly that form (command filled); any
// other line is left to the JSON reader, which takes the same lines with the same meaning.
bool readCompactCommand(const char* data, size_t size, DocIndexerCommand& command) {
    // On false the command may be partly filled. The JSON path in indexStream then sets its texts,
    // time stamp and flags anew before the command is used.
    const char* p = data;
    const char* const end = data + size;
    // A text without escapes; start and length receive its bytes.
    auto text = [&p, end](const char*& start, size_t& length) {
        if (p == end || *p != '"') return false;
        start = ++p;
        while (p < end && *p != '"') {
            const unsigned char c = static_cast<unsigned char>(*p);
            // With escapes and bytes outside 0x20 to 0x7e refused, the bytes between the quotes
            // are the value itself and need no decoding.
            if (c < 0x20 || c > 0x7e || c == '\\') return false;
            ++p;
        }
        if (p == end) return false;
        length = static_cast<size_t>(p - start);
        ++p;
        return true;
    };
    auto textInto = [&text](std::string& out) {
        const char* start = nullptr;
        size_t length = 0;
        if (!text(start, length)) return false;
        out.assign(start, length);
        return true;
    };
    // Eighteen digits cannot overflow, as 999999999999999999 is below 9.22e18. So 120 and -5 pass,
    // while a 19th digit, 07 and -0 are left to the JSON reader.
    auto integer = [&p, end](int64_t& out) {
        const bool minus = p < end && *p == '-';
        if (minus) ++p;
        const char* start = p;
        int64_t value = 0;
        while (p < end && *p >= '0' && *p <= '9' && p - start < 18) value = value * 10 + (*p++ - '0');
        const size_t digits = static_cast<size_t>(p - start);
        // The digit count is tested first: without digits, start may equal end and start[0] would
        // lie past the line.
        if (digits == 0 || (p < end && *p >= '0' && *p <= '9') || (start[0] == '0' && (digits > 1 || minus)))
            return false;
        out = minus ? -value : value;
        return true;
    };
    if (p == end || *p++ != '{') return false;
    bool seenId = false, seenTs = false, seenType = false;
    const char* key = nullptr;
    size_t keyLength = 0;
    auto isKey = [&key, &keyLength](const char* name, size_t length) {
        return keyLength == length && std::memcmp(key, name, length) == 0;
    };
    // Three rounds with one flag per name mean that each name occurs exactly once. A repeated or
    // unknown name falls into the last branch.
    for (int member = 0; member < 3; ++member) {
        if (member > 0 && (p == end || *p++ != ',')) return false;
        if (!text(key, keyLength) || p == end || *p++ != ':') return false;
        if (isKey("id", 2) && !seenId) {
            seenId = true;
            if (!textInto(command.id)) return false;
        } else if (isKey("type", 4) && !seenType) {
            seenType = true;
            if (!textInto(command.type)) return false;
        } else if (isKey("ts", 2) && !seenTs) {
            seenTs = true;
            if (!integer(command.ts)) return false;
        } else {
            return false;
        }
    }
    // Nothing may follow the closing brace, not even a blank.
    if (p == end || *p++ != '}' || p != end) return false;
    command.empty = false;
    command.hasId = command.hasType = command.hasTs = true;
    return true;
}

std::string jsonText(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The rows of a command stream and, over one held in memory, the JSON checks of its documents made
// ahead on the process pool: a copy of the iterator reads a window of rows, the documents among them
// (every second row) are checked in parallel, and the rows are handed out from the window. The
// iterator given is brought to the state its own reading would have left when synced (at the latest
// on destruction).
class AheadChecks {
public:
    // The scout and the window start are copies, so reading ahead leaves the caller's iterator
    // alone until sync. The rows must be in memory because the window keeps pointers to them while
    // the scout moves on.
    AheadChecks(kx::json::XNDJsonIterator& rows, bool wanted)
        : mIterator(rows), mOn(wanted && rows.isInMemory()), mScout(rows), mWindowStart(rows) {}
    ~AheadChecks() { sync(); }
    AheadChecks(const AheadChecks&) = delete;
    AheadChecks& operator=(const AheadChecks&) = delete;

    // Next row, as XNDJsonIterator::next.
    bool next(const char*& data, size_t& size) {
        // Without checks ahead the rows pass straight through and lastIsObject stays false, so
        // indexDocument makes its own check.
        if (!mOn) return mIterator.next(data, size);
        if (mNext == mRows.size() && !fillWindow()) return false;
        data = mRows[mNext].data;
        size = mRows[mNext].size;
        ++mNext;
        return true;
    }
    // The row next handed out last was found to be one JSON object.
    bool lastIsObject() const { return mOn && mNext > 0 && mObject[mNext - 1] != 0; }
    // The iterator, in the state its own reading of the rows handed out would have left.
    kx::json::XNDJsonIterator& synced() {
        sync();
        return mIterator;
    }

private:
    struct Row {
        const char* data;
        size_t size;
    };
    struct Range {
        size_t begin;
        size_t end;
    };
    // An even number, so a full window ends with a document and the next one starts with a
    // command.
    static constexpr size_t kWindowRows = 16384;
    // A full window makes 16384 / 256 = 64 jobs.
    static constexpr size_t kRowsPerJob = 256;

    // May run more than once, since it starts from the window's first row each time. If 3 rows of
    // the window were handed out, three calls of next bring the caller's iterator just past them,
    // however far the scout has read.
    void sync() {
        if (!mOn) return;
        // At the end the scout has the final state, including an error, so it is copied without a
        // replay.
        if (mEnded) {
            mIterator = mScout;
            return;
        }
        mIterator = mWindowStart;
        const char* data = nullptr;
        size_t size = 0;
        for (size_t i = 0; i < mNext; ++i) mIterator.next(data, size);
    }
    // False at the end of the rows.
    bool fillWindow() {
        // Uses the size of the old window, so it must come before the rows are cleared.
        mStart += mRows.size();
        mRows.clear();
        mNext = 0;
        // Saved before the scout moves, because sync replays from this point.
        mWindowStart = mScout;
        const char* data = nullptr;
        size_t size = 0;
        while (mRows.size() < kWindowRows && mScout.next(data, size)) mRows.push_back(Row{data, size});
        if (mRows.empty()) {
            // An error in the rows also ends up here, after the rows read before it have been
            // handed out. The difference shows in the synced iterator.
            mEnded = true;
            return false;
        }
        mObject.assign(mRows.size(), 0);
        std::vector<Range> ranges;
        for (size_t begin = 0; begin < mRows.size(); begin += kRowsPerJob)
            ranges.push_back(Range{begin, std::min(mRows.size(), begin + kRowsPerJob)});
        // Documents are the rows of odd number.
        const size_t first = mStart % 2 == 0 ? 1 : 0;
        const auto check = [this, first](const Range& range) {
            // Moves to the first document row of the job: with first at 1, a job that begins at
            // 256 takes rows 257, 259 and so on. Jobs write to different bytes of mObject, not to
            // packed bits, so they need no lock.
            for (size_t i = range.begin + (range.begin % 2 == first ? 0 : 1); i < range.end; i += 2) {
                // A failed check leaves 0 and no message. indexDocument checks such a row again to
                // get the reason.
                mObject[i] = kx::json::CheckJsonObjectText(mRows[i].data, mRows[i].size, nullptr) ? 1 : 0;
            }
        };
        // Below 512 rows the jobs run one after another on this thread.
        if (mRows.size() < 2 * kRowsPerJob) {
            for (const Range& range : ranges) check(range);
        } else {
            kx::concurrent::Map(ranges, check, 1, nullptr, nullptr);
        }
        return true;
    }

    kx::json::XNDJsonIterator& mIterator;    // the rows handed out
    bool mOn;                                // rows come from the window, checked ahead
    bool mEnded = false;                     // the rows came to their end (or an error)
    kx::json::XNDJsonIterator mScout;        // reads the rows ahead of the indexing
    kx::json::XNDJsonIterator mWindowStart;  // the reader as it was at the window's first row
    uint64_t mStart = 0;                     // number of the first row of the window
    size_t mNext = 0;                        // the window's next row to hand out
    std::vector<Row> mRows;                  // the window
    std::vector<unsigned char> mObject;      // per row of the window: 1 a document found one object
};

}  // namespace

// The spare block may still be in the making on its own thread. get waits for it, and the block is
// then unmapped with the others; texts handed out by allocate end here.
DocIndexerArena::~DocIndexerArena() {
    if (mSpare.valid()) {
        const Block spare = mSpare.get();
        if (spare.base != nullptr) mBlocks.push_back(spare);
    }
    for (const Block& block : mBlocks) ::munmap(block.base, block.length);
}

// Rounds the size up to whole 2 MiB pages and maps one page more, so that an aligned start with
// the full size behind it fits inside. For 5 MiB the mapping is 8 MiB, of which 6 MiB are used
// from aligned. base and length are kept because munmap needs the mapping as it was made.
DocIndexerArena::Block DocIndexerArena::mapBlock(size_t size, bool populate) {
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t length = ((size + kHugePage - 1) / kHugePage) * kHugePage + kHugePage;
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return Block{nullptr, 0, nullptr};
    // Rounds up to the next 2 MiB boundary: an address ending in 0x300000 becomes one ending in
    // 0x400000, and an aligned address stays as it is.
    char* aligned =
        reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
    ::madvise(aligned, length - kHugePage, MADV_HUGEPAGE);
    if (populate) kxPopulatePages({{aligned, length - kHugePage}}, nullptr);
    return Block{base, length, aligned};
}

char* DocIndexerArena::map(size_t size) {
    const Block block = mapBlock(size, false);
    if (block.base == nullptr) return nullptr;
    mBlocks.push_back(block);
    return block.aligned;
}

// Hands out bytes one after another without alignment, so it suits texts and not objects. Returns
// null when no block can be mapped.
char* DocIndexerArena::allocate(size_t size) {
    if (size > kBlockSize / 4) {
        // Large documents get a mapping of their own, so that the current block keeps its space.
        return map(size);
    }
    // The rest of the old block is given up. It is less than a quarter of a block, since larger
    // requests were served above.
    if (size > mLeft) {
        // get waits for a spare that is not ready and leaves mSpare invalid, so a block is taken
        // once. A spare that failed to map has a null base, and a second try is made on this
        // thread.
        Block block = mSpare.valid() ? mSpare.get() : Block{nullptr, 0, nullptr};
        if (block.base == nullptr) block = mapBlock(kBlockSize, false);
        if (block.base == nullptr) return nullptr;
        mBlocks.push_back(block);
        mNext = block.aligned;
        mLeft = kBlockSize;
        try {
            // Mapped and populated ahead of need, so that the next change of block can pick it up.
            mSpare = std::async(std::launch::async, [] { return mapBlock(kBlockSize, true); });
        } catch (const std::system_error&) {
            // No thread to spare: the next block is mapped when it is needed.
        }
    }
    char* out = mNext;
    mNext += size;
    mLeft -= size;
    return out;
}

DocIndexerStore::DocIndexerStore(const DocIndexerParameters& parameters,
                                 const kx::kxCancelInterfaceReadOnly& cancel,
                                 const DocIndexerDocumentRules& rules)
    : mParameters(parameters), mRules(rules) {
    if (mParameters.validate) {
        mSchema.reset(new DocIndexerSchemaHolder());
        std::string error;
        if (!mSchema->schema.load(mRules.schemaText.empty() ? kDefaultDocumentSchema : mRules.schemaText,
                                  &error)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to load document schema " << error
                                     << ". Use the default schema.";
            // A schema from the rules that does not load is replaced by the built-in one, and the
            // store still starts.
            mSchema->schema.load(kDefaultDocumentSchema);
        }
    }
    if (!mParameters.swapFolder.empty()) {
        // The error code is not looked at: without the folder the file cannot be opened below, and
        // swap is turned off there.
        std::error_code ec;
        std::filesystem::create_directories(mParameters.swapFolder, ec);
        // A new id in the name keeps stores that share the folder from using the same file.
        const std::string path =
            (std::filesystem::path(mParameters.swapFolder) / (NewUuidV7Hex() + ".swap")).string();
        std::unique_ptr<kx::kxIoDeviceFileStream> writer(
            new kx::kxIoDeviceFileStream(path, kx::kxIoDevice::Write, true));
        if (!writer->isOpen()) {
            KX_LOG_WARNING(nullptr) << "Fail to create swap file. Disable swap.";
        } else {
            // Path and writer are set together, after the file was opened. An empty path tells
            // openSwapReader and the destructor that there is no swap file.
            mSwapPath = path;
            mSwapWriter = std::move(writer);
        }
    }
    // Comes last, because the schema and the swap file must be in place before documents are
    // indexed.
    loadInitialContent(cancel);
}

// The dump comes first, while the swap file still exists. The writer is then released before its
// file is removed.
DocIndexerStore::~DocIndexerStore() {
    writeDump();
    if (!mSwapPath.empty()) {
        mSwapWriter.reset();
        std::error_code ec;
        if (!std::filesystem::remove(mSwapPath, ec)) {
            KX_LOG_WARNING(nullptr) << "Fail to remove swap file " << mSwapPath << " "
                                    << (ec ? ec.message() : std::string("file not found"));
        }
    }
}

std::string DocIndexerStore::NewUuidV7Hex() {
    return kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>();
}

// The fallback serves for a missing key or a value that is no object. A null, array or object
// member gives an empty text, and other members give their JSON form: 12 gives "12" and true gives
// "true".
std::string DocIndexerStore::valueAsText(const rapidjson::Value& object, const char* key,
                                         const std::string& fallback) {
    if (!object.IsObject()) return fallback;
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return fallback;
    const rapidjson::Value& value = it->value;
    // The length is passed along because a JSON text may contain a zero character.
    if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
    if (value.IsNull() || value.IsObject() || value.IsArray()) return std::string();
    return jsonText(value);
}

// On an error the documents placed earlier stay indexed and are counted in addedCount. A command
// and its document share one number, starting at 0, so label #1 belongs to the third and fourth
// rows.
bool DocIndexerStore::indexStream(kx::json::XNDJsonIterator& rows, std::string& errorText,
                                  const kx::kxCancelInterfaceReadOnly& cancel, bool withCommands,
                                  uint64_t& addedCount) {
    addedCount = 0;
    if (isFrozen()) {
        errorText = "Could not index documents after call to _search";
        return false;
    }
    uint64_t n = 0;
    const char* data = nullptr;
    size_t size = 0;
    rapidjson::Document commandDoc;
    DocIndexerCommand command;
    const DocIndexerCommand noCommand;
    std::string label = "#";  // "#<n>", rewritten in place for each row
    // Checking ahead helps where indexDocument would check the text without parsing it.
    // Validation, clean-up and the dataonly dump parse each document anyway, as do rows without
    // commands.
    AheadChecks ahead(rows, withCommands && !mParameters.validate && !mParameters.cleanup &&
                                !(mParameters.dumpFormat == 1 && !mParameters.dumpOut.empty()));
    while (ahead.next(data, size)) {
        // A 64-bit count has at most 20 digits, so the conversion cannot run out of room.
        char digits[24];
        const std::to_chars_result printed = std::to_chars(digits, digits + sizeof(digits), n);
        label.resize(1);
        label.append(digits, static_cast<size_t>(printed.ptr - digits));
        // The command's texts are copied out of the row, because data and size are reused for the
        // document that follows.
        if (withCommands && readCompactCommand(data, size, command)) {
            if (!ahead.next(data, size)) {
                errorText = "Missing document after command #" + std::to_string(n) + " " +
                            ahead.synced().getLastError();
                return false;
            }
            if (!indexDocument(command, data, size, label, errorText, cancel, addedCount,
                               ahead.lastIsObject()))
                return false;
        } else if (withCommands) {
            // Members are counted whatever their names: a command with "id", "type" and "x"
            // passes, with hasTs false and a time stamp of 0.
            if (!kx::json::ParseJsonDocument(commandDoc, data, size, nullptr) || !commandDoc.IsObject() ||
                commandDoc.MemberCount() != 3) {
                errorText = "Invalid command #" + std::to_string(n);
                return false;
            }
            command.empty = false;
            auto id = commandDoc.FindMember("id");
            auto type = commandDoc.FindMember("type");
            auto ts = commandDoc.FindMember("ts");
            command.hasId = id != commandDoc.MemberEnd();
            command.hasType = type != commandDoc.MemberEnd();
            command.hasTs = ts != commandDoc.MemberEnd();
            // Only what the dump writes back is acknowledged: texts for "id" and "type", a 64-bit
            // integer for "ts".
            if ((command.hasId && !id->value.IsString()) || (command.hasType && !type->value.IsString())) {
                errorText = "Invalid command #" + std::to_string(n) + ", \"" +
                            (command.hasId && !id->value.IsString() ? "id" : "type") + "\" is not a text";
                return false;
            }
            // The value is not converted: 1.5, the text "12" and 9223372036854775808 are refused.
            if (command.hasTs && !ts->value.IsInt64()) {
                errorText = "Invalid command #" + std::to_string(n) + ", \"ts\" is not a 64-bit integer";
                return false;
            }
            command.id = valueAsText(commandDoc, "id", std::string());
            command.type = valueAsText(commandDoc, "type", std::string());
            command.ts = command.hasTs ? ts->value.GetInt64() : 0;
            if (!ahead.next(data, size)) {
                errorText = "Missing document after command #" + std::to_string(n) + " " +
                            ahead.synced().getLastError();
                return false;
            }
            if (!indexDocument(command, data, size, label, errorText, cancel, addedCount,
                               ahead.lastIsObject()))
                return false;
        } else {
            // With the empty command, indexDocument takes type, id and time stamp from the
            // document itself.
            if (!indexDocument(noCommand, data, size, label, errorText, cancel, addedCount)) return false;
        }
        ++n;
    }
    // The loop also ends when the reader fails, so the error has to be asked for before success is
    // reported.
    if (ahead.synced().hasError()) {
        errorText = "Error while parsing x-ndjson stream " + std::to_string(n);
        return false;
    }
    return true;
}

namespace {

// The document's text: parsed into doc when parse is set (a JSON object), else only checked to be
// one JSON object in UTF-8 (unless checkedObject). False with errorText otherwise.
bool readDocumentText(const char* data, size_t size, const std::string& name, bool parse, bool checkedObject,
                      std::optional<rapidjson::Document>& doc, std::string& errorText) {
    std::string reason;
    // doc is filled on this branch alone, so a caller may dereference it only when it asked for
    // parsing.
    if (parse) {
        doc.emplace();
        if (!kx::json::ParseJsonDocument(*doc, data, size, &reason)) {
            errorText = "Not a json content " + name + ", " + reason;
            return false;
        }
        if (!doc->IsObject()) {
            errorText = "Not a json content " + name + ", the document is not an object";
            return false;
        }
    } else if (!checkedObject && !kx::json::CheckJsonObjectText(data, size, &reason)) {
        // Stored text is pasted into answers as it is: only one JSON object in UTF-8 is taken.
        errorText = "Not a json content " + name + ", " + reason;
        return false;
    }
    return true;
}

// The document's "ts", 1 when it has none.
int64_t ownTimeStamp(const rapidjson::Document& doc) {
    auto tsMember = doc.FindMember("ts");
    // A "ts" that is present but cannot be converted gives 0, not 1: null and "abc" both give 0.
    return tsMember != doc.MemberEnd() ? valueAsInteger(tsMember->value, 0) : 1;
}

}  // namespace

// The order of steps matters: size, JSON, clean-up, dump comparison, schema, compression and last
// the index. The comparison and the schema thus see the cleaned document, and a refusal on the way
// leaves the index unchanged.
bool DocIndexerStore::indexDocument(const DocIndexerCommand& command, const char* data, size_t size,
                                    const std::string& name, std::string& errorText,
                                    const kx::kxCancelInterfaceReadOnly& cancel, uint64_t& addedCount,
                                    bool checkedObject) {
    // CompressString tests the same limit for its 32-bit length header; here it also covers
    // documents stored without compression.
    if (static_cast<uint64_t>(size) > kMaxDocumentSize) {
        errorText =
            "Document too large " + name + ", " + std::to_string(static_cast<uint64_t>(size)) + " bytes";
        return false;
    }
    std::string rewritten;  // the document re-serialised by the clean-up
    // Made only for a document that is parsed: an unused document still allocates.
    std::optional<rapidjson::Document> doc;
    // A dump in "dataonly" format keeps no command: the document must carry the same id, type and
    // time stamp for a restart to find it again.
    const bool dataOnlyDump = !command.empty && mParameters.dumpFormat == 1 && !mParameters.dumpOut.empty();
    // Later uses of *doc each depend on one of these conditions. A new use needs its own condition
    // added here, or doc may be empty.
    const bool parse = command.empty || mParameters.validate || mParameters.cleanup || dataOnlyDump;
    if (!readDocumentText(data, size, name, parse, checkedObject, doc, errorText)) return false;
    if (mParameters.cleanup && !mRules.allowedTopLevelKeys.empty() &&
        dropUnknownTopLevelKeys(*doc, rewritten)) {
        // From here on data points into rewritten, which therefore lives until the method ends.
        data = rewritten.data();
        size = rewritten.size();
    }
    if (dataOnlyDump) {  // after the clean-up: the stored text is what the dump writes
        // A command without "ts" counts as 0 but a document without one counts as 1, so that pair
        // is refused. A document with "ts":0 would match.
        const int64_t commandTs = command.hasTs ? command.ts : 0;
        if (valueAsText(*doc, "id", std::string()) != command.id ||
            valueAsText(*doc, "type", std::string()) != command.type || ownTimeStamp(*doc) != commandTs) {
            errorText = "Document " + name +
                        " cannot be kept by the dataonly dump: its \"id\", \"type\" or \"ts\" differs from "
                        "its command";
            return false;
        }
    }
    std::string reason;
    if (mParameters.validate && mSchema && !mSchema->schema.validateJson(*doc, &cancel, reason)) {
        errorText = "Invalid json content " + name + " : " + reason + "\n" + std::string(data, size);
        return false;
    }

    // The document's own type, id and time stamp without command.
    const std::string ownType = command.empty ? valueAsText(*doc, "type", std::string()) : std::string();
    const std::string ownId = command.empty ? valueAsText(*doc, "id", std::string()) : std::string();
    const int64_t ts = command.empty ? ownTimeStamp(*doc) : (command.hasTs ? command.ts : 0);
    const std::string& type = command.empty ? ownType : command.type;
    const std::string& id = command.empty ? ownId : command.id;

    // Stored form first: nothing in the index changes when it cannot be made or placed.
    std::vector<char> compressed;
    const char* stored = data;
    uint64_t storedSize = size;
    if (mParameters.compress && size > 0) {
        if (!CompressString(data, size, compressed, errorText)) {
            // The right side is built before the assignment, so the reason left by CompressString
            // is kept in the message.
            errorText = "Fail to compress document " + name + ", " + errorText;
            return false;
        }
        stored = compressed.data();
        storedSize = compressed.size();
    }
    return placeDocument(type, id, ts, stored, storedSize, name, addedCount, errorText);
}

// Returns true and fills rewritten only when a member was removed. Otherwise the caller keeps the
// original bytes, including their blanks and number forms.
bool DocIndexerStore::dropUnknownTopLevelKeys(rapidjson::Document& doc, std::string& rewritten) const {
    const size_t before = doc.MemberCount();
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd();) {
        if (mRules.allowedTopLevelKeys.count(std::string(it->name.GetString(), it->name.GetStringLength())) ==
            0) {
            // EraseMember returns the member after the erased one, so the iterator must not be
            // advanced as well. The other members keep their order.
            it = doc.EraseMember(it);
        } else {
            ++it;
        }
    }
    const size_t removed = before - doc.MemberCount();
    if (removed == 0) return false;
    KX_LOG_TRACE(nullptr) << "Restream "
                          << kx::kxStringUtils::escapeControlChars(valueAsText(doc, "id", "???"))
                          << " cleanup removed " << removed << " entries";
    rewritten = jsonText(doc);
    return true;
}

// The bytes are stored first, in the arena or the swap file, and the entry is made or overwritten
// afterwards. A failure to store thus returns with the earlier entry for this id still in place.
bool DocIndexerStore::placeDocument(const std::string& type, const std::string& id, int64_t ts,
                                    const char* stored, uint64_t storedSize, const std::string& name,
                                    uint64_t& addedCount, std::string& errorText) {
    auto typeAt = mIndex.find(type);
    if (typeAt == mIndex.end())
        typeAt = mIndex.emplace(type, TypeIndex(TypeIndex::allocator_type(&mNodeArena))).first;
    TypeIndex& typeIndex = typeAt->second;
    // One descent finds the id or the place where it goes; ids that come in ascending order go
    // after the last entry without any.
    auto found = !typeIndex.empty() && std::prev(typeIndex.end())->first < id ? typeIndex.end()
                                                                              : typeIndex.lower_bound(id);
    const bool known = found != typeIndex.end() && found->first == id;
    // lower_bound gives the first id that is not below the wanted one: with a and c stored, b
    // finds c, which is no match but the right hint for inserting.
    const TypeIndex::iterator place = found;
    if (!known) found = typeIndex.end();
    const uint64_t replacedInMemory =
        (found != typeIndex.end() && !found->second.isSwapped()) ? found->second.storedSize() : 0;
    // The memory in use as if the replaced text were already gone; a swapped text frees nothing.
    // mInMemoryBytes itself changes only after the new bytes are stored.
    const uint64_t inMemoryAfter = mInMemoryBytes - replacedInMemory;

    // Holds an address for a text in memory and a file offset for a swapped one. The flag bit in
    // sizeAndFlag tells which.
    uint64_t location = 0;
    uint64_t sizeAndFlag = storedSize;
    // With a budget of 100 and 90 bytes in use, replacing 30 bytes by 35 gives 60 + 35 = 95 and
    // stays in memory, while a new text of 35 gives 125 and goes to swap. Without a swap writer
    // the budget is not applied.
    if (!mSwapWriter || storedSize == 0 || storedSize + inMemoryAfter <= mParameters.memoryBudget) {
        if (storedSize > 0) {
            char* copy = mArena.allocate(static_cast<size_t>(storedSize));
            if (copy == nullptr) {
                // A type without entries is one just added above, so it is taken out again.
                if (typeIndex.empty()) mIndex.erase(type);
                errorText = "Fail to allocate " + std::to_string(storedSize) + " bytes for document " + name;
                return false;
            }
            std::memcpy(copy, stored, storedSize);
            location = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copy));
        }
    } else {
        if (!writeToSwap(stored, storedSize, location, errorText)) {
            if (typeIndex.empty()) mIndex.erase(type);
            return false;
        }
        sizeAndFlag |= DocIndexerEntry::kSwappedBit;
    }

    if (found == typeIndex.end()) {
        found = typeIndex.try_emplace(place, id);
        ++addedCount;
    } else {
        // A known id is overwritten: the last document wins and addedCount does not grow.
        found->second.clear();
    }
    mInMemoryBytes = inMemoryAfter;
    DocIndexerEntry& entry = found->second;
    entry.ts = ts;
    entry.location = location;
    entry.sizeAndFlag = sizeAndFlag;
    // isSwapped depends on the flag, so sizeAndFlag must be set before this test.
    if (!entry.isSwapped()) mInMemoryBytes += storedSize;
    return true;
}

// Appends to the file and returns the start of the text in offset. mSwapEnd counts the bytes
// written so far and so gives the next offset.
bool DocIndexerStore::writeToSwap(const char* data, size_t size, uint64_t& offset, std::string& errorText) {
    offset = mSwapEnd;
    const size_t written = mSwapWriter->writeBytes(data, size);
    if (written != size) {
        errorText = "Fail to write to swap file " + mSwapWriter->getDeviceErrorMsg();
        // The partial bytes stay unreferenced; the next document goes after them.
        mSwapEnd += written;
        // The error is cleared so that a later document can still be written.
        mSwapWriter->clearDeviceError();
        return false;
    }
    mSwapEnd += written;
    return true;
}

// For a text in memory, data points at the stored bytes and buffer is left alone. For a swapped
// one it points into buffer and holds until buffer changes. The seek moves the reader, so threads
// must not share one at the same time.
bool DocIndexerStore::readEntry(const DocIndexerEntry& entry, const char*& data, uint64_t& size,
                                std::vector<char>& buffer, kx::kxIoDeviceFileStream& reader) const {
    if (!entry.isSwapped()) {
        data = entry.memoryData();
        size = entry.storedSize();
        return true;
    }
    if (!reader.seek(static_cast<int64_t>(entry.location), kx::kxIoDeviceRandomAccess::FromBegin)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to seek in swap file " << reader.getDeviceErrorMsg();
        return false;
    }
    buffer.resize(entry.storedSize());
    if (reader.readBytes(buffer.data(), buffer.size()) != buffer.size()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to read from swap file " << reader.getDeviceErrorMsg();
        return false;
    }
    data = buffer.data();
    size = buffer.size();
    return true;
}

bool DocIndexerStore::readDocument(const DocIndexerEntry& entry, std::string& text, std::vector<char>& buffer,
                                   kx::kxIoDeviceFileStream& reader) const {
    const char* data = nullptr;
    uint64_t size = 0;
    if (!readEntry(entry, data, size, buffer, reader)) return false;
    if (mParameters.compress && size > 0) {
        // Mode 0 selects the zlib form, the one CompressString writes.
        if (!DeCompressString(data, size, text, 0)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to inflate a stored document";
            return false;
        }
        return true;
    }
    text.assign(data, size);
    return true;
}

// Does not return null: without a swap file, or when opening fails, the reader is handed back
// unopened, which is enough for entries in memory.
std::unique_ptr<kx::kxIoDeviceFileStream> DocIndexerStore::openSwapReader() const {
    std::unique_ptr<kx::kxIoDeviceFileStream> reader(new kx::kxIoDeviceFileStream());
    if (!mSwapPath.empty()) {
        if (!reader->open(mSwapPath, kx::kxIoDevice::Read, false)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to open swap file for read " << reader->getDeviceErrorMsg();
        }
    }
    return reader;
}

// The first test spares the lock once the store is frozen. The second keeps a thread that waited
// for the lock from closing the writer again.
void DocIndexerStore::freeze() {
    if (isFrozen()) return;
    std::lock_guard<std::mutex> lock(mMutex);
    if (isFrozen()) return;
    if (mSwapWriter) {
        mSwapWriter->close();
    }
    // Set after the writer is closed, so that a thread that sees the store frozen finds the swap
    // file complete.
    mFrozen.store(true, std::memory_order_release);
}

void DocIndexerStore::requestStop() {
    if (mParameters.stop != nullptr) mParameters.stop->cancel();
}

// Writes the original length as 4 bytes, lowest first, and the zlib stream behind it: a text of
// 300 bytes starts with 2C 01 00 00.
bool DocIndexerStore::CompressString(const char* data, size_t size, std::vector<char>& out,
                                     std::string& errorText) {
    out.clear();
    if (static_cast<uint64_t>(size) > kMaxDocumentSize) {
        errorText = "document of 4 GiB or more";
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    if (!kx::compress::deflateBuffer(kx::compress::ZlibFormat::Zlib, 5, data, size, out, errorText)) {
        // Removes the length header too, so that a failure leaves no partial result.
        out.clear();
        return false;
    }
    return true;
}

// The mode names the wrapping of the deflate stream; the 4-byte length comes before it in each
// case. An unknown mode is logged and refused.
bool DocIndexerStore::DeCompressString(const char* data, size_t size, std::string& out, int mode) {
    out.clear();
    if (size < 4) return false;
    kx::compress::ZlibFormat format = kx::compress::ZlibFormat::Zlib;
    switch (mode) {
        case 0:
            format = kx::compress::ZlibFormat::Zlib;
            break;
        case 1:
            format = kx::compress::ZlibFormat::Gzip;
            break;
        case 2:
            format = kx::compress::ZlibFormat::RawDeflate;
            break;
        default:
            KX_LOG_CRITICAL(nullptr) << "DeCompressString init error";
            return false;
    }
    // The casts to unsigned char matter where char is signed: 0x80 would otherwise widen to
    // 0xFFFFFF80 and spoil the higher bytes. 2C 01 00 00 gives 0x12C, which is 300.
    const uint32_t length = static_cast<uint32_t>(static_cast<unsigned char>(data[0])) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(data[1])) << 8) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(data[2])) << 16) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(data[3])) << 24);
    out.reserve(length);
    std::string error;
    // The header's length is exact: a stream that inflates to less or more is corrupt.
    if (!kx::compress::inflateBuffer(format, data + 4, size - 4, out, error, length) ||
        out.size() != length) {
        // Inflated bytes of a corrupt text are dropped, so the caller gets an empty text with the
        // false.
        out.clear();
        return false;
    }
    return true;
}

}  // namespace tq
