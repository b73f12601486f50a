// Step 6: the build database from 9.1 to 10.0, its phases in the order the data fixes: the
// directory build data and new ids and the two tables built from 3.3 tables before the script,
// the groups and the build properties after it.
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/kxIdArrays.h"
#include "base/kxIoDeviceByteContainer.h"
#include "gravik/kxJson2Variant.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxAnnotation/kxCadAnnotationView.h"
#include "kxPgDatabase/kxPostgreBinaryQuery.h"
#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxPgDatabase/kxPostgreCopyStreamWriter.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxResources.h"
#include "migration/from33to40/BuildDatabaseRecords.h"
#include "migration/from33to40/MigrationFerrylock.h"
#include "migration/from33to40/MigrationResources.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqDirectoryBuildData.h"

namespace tq::migration::ferrylock {
namespace {

using kx::pg::kxPostgreCopyCommandHelper;
using kx::pg::kxPostgreCopyStreamWriter;
using kx::pg::kxPostgreSynchronousBinaryQuery;

// Brotli qualities run from 0 to 11, so this one lies near the dense and slow end.
constexpr int kDirectoryBuildDataQuality = 9;
// The id of the one tag group written to directorybuilddata.bin.br. Its source models and
// documents and the annotation groups refer to it, so the references and the group have to change
// together.
constexpr int16_t kTagGroup = 1;
// Documents of this type are left out of directorybuilddata.bin.br.
constexpr int kConfigurationDocType = 5;
constexpr uint64_t kAnnotationBatchLimit = 16;    // groups a worker takes at a time
constexpr uint64_t kCopyBufferBytes = 10u << 20;  // in memory per COPY buffer, the rest swapped

// Returns false so that a caller can log and leave in a single return statement.
bool queryFailed(const kxPostgreSynchronousBinaryQuery& query) {
    KX_LOG_CRITICAL(nullptr) << query.getLastErrorMsg();
    return false;
}

// The source models of the query's rows (build id, old id) in build-id order: their new ids, each
// into the file, the COPY stream of "NewSourceModelIds" and the new-id vector. False after a
// CRITICAL line.
bool writeNewSourceModelIds(const kxPostgreSynchronousBinaryQuery& query, std::vector<uint8_t>& idTemplate,
                            zq::DirectoryBuildDataWriter& file,
                            std::vector<kx::kxByteArrayLowFootprint>& sourceModels,
                            std::vector<char>& copyData) {
    // The device writes into copyData itself, so the vector must outlive the writer. The declared
    // types follow the order in which each tuple is filled below: build id, then new id.
    copyData.clear();
    kx::kxIoDeviceByteContainer<std::vector<char>> device(copyData);
    kxPostgreCopyStreamWriter writer(device);
    bool written = writer.declareColumns({kx::pg::PgInt32, kx::pg::PgBytea}) && writer.writeHeader();
    const int rows = query.getRowCount();
    // The count goes ahead of the models, so leaving the loop early yields a file that announces
    // more models than it holds; the false result fails the step.
    file.writeSourceModelCount(static_cast<uint32_t>(rows), kNewSourceModelIdSize);
    for (int r = 0; r < rows && written; ++r) {
        const int32_t buildId = query.getInt32(r, 0);
        const uint32_t oldId = static_cast<uint32_t>(query.getInt32(r, 1));
        // Build ids have to run 1, 2, 3 and so on without a gap or a repeat: ids 1, 2, 4 fail at
        // the third row because 4 is not 3. This also keeps the index into sourceModels within the
        // size the caller derived from the highest id.
        if (buildId != r + 1) {
            KX_LOG_CRITICAL(nullptr) << "Unexpected source model build id";
            return false;
        }
        // Puts the old id into bytes 1 to 4 of the template, lowest byte first, and leaves the
        // other bytes as they were parsed. Old id 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) idTemplate[1 + i] = static_cast<uint8_t>((oldId >> (8 * i)) & 0xFF);
        const std::string id(idTemplate.begin(), idTemplate.end());
        file.writeSourceModel({id, buildId, kTagGroup});
        // The first write that fails makes the rest of the chain skip and ends the loop through
        // its condition.
        written = writer.startTuple(2) && writer.writeValue(buildId) &&
                  writer.writeRawData(id.data(), static_cast<uint32_t>(id.size())) && writer.endTuple();
        sourceModels[static_cast<size_t>(buildId)] = kx::kxByteArrayLowFootprint(id);
    }
    if (!written || !writer.writeFooter()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write the new source model ids";
        return false;
    }
    return true;
}

// The documents of directorybuilddata.bin.br, compressed on a thread of their own while the later
// phases run (the file's brotli stream is the longest part of the step); read by finish.
class DirectoryBuildDataTail {
public:
    // The thread works on this object's members, so they may not go away under it. The wait covers
    // callers that return early without calling finish.
    ~DirectoryBuildDataTail() {
        if (mDone.valid()) mDone.wait();
    }
    // Writes the documents of the query's rows (name, type, time stamp) and ends the file.
    void start(std::unique_ptr<zq::DirectoryBuildDataWriter> file,
               std::unique_ptr<kxPostgreSynchronousBinaryQuery> documents) {
        // Both members are filled before the thread starts, since it reads them through this. The
        // caller gives up the file and the query here.
        mFile = std::move(file);
        mDocuments = std::move(documents);
        mDone = std::async(std::launch::async, [this]() {
            const kxPostgreSynchronousBinaryQuery& query = *mDocuments;
            const int rows = query.getRowCount();
            // The count precedes the documents, as it does for the source models, and comes from
            // the same result, so the two agree.
            mFile->writeDocumentCount(static_cast<uint32_t>(rows));
            for (int r = 0; r < rows; ++r) {
                mFile->writeDocument({query.getText(r, 0), static_cast<uint8_t>(query.getInt16(r, 1) & 0xFF),
                                      query.getInt64(r, 2), kTagGroup});
            }
            // The rows have all been handed over, so the result is released before the file is
            // finished.
            mDocuments.reset();
            std::string error;
            mFile->finish(error);
            return error;
        });
    }
    // False after a CRITICAL line when the file did not end well.
    bool finish() {
        // This text stands when start was never called. It would also come back from a second
        // call, because get leaves the future without a state.
        std::string error = "Fail to write directorybuilddata.bin.br : not written";
        try {
            // get rethrows what the thread threw; the catch turns it into text, so that a failure
            // of either kind ends in the same critical line.
            if (mDone.valid()) error = mDone.get();
        } catch (const std::exception& e) {
            error = std::string("Fail to write directorybuilddata.bin.br : ") + e.what();
        }
        if (error.empty()) return true;
        KX_LOG_CRITICAL(nullptr) << error;
        return false;
    }

private:
    std::unique_ptr<zq::DirectoryBuildDataWriter> mFile;
    std::unique_ptr<kxPostgreSynchronousBinaryQuery> mDocuments;  // read only by the thread
    std::future<std::string> mDone;                               // the file's error, empty when written
};

// directorybuilddata.bin.br, the new-id vector and the COPY stream of "NewSourceModelIds". The file
// is opened first and written as the queries give its parts, its documents by tail; a failure may
// leave it incomplete.
bool migrateDirectoryBuildData(const MigrationContext& context, kx::pg::kxPgConnection& connection,
                               std::vector<kx::kxByteArrayLowFootprint>& sourceModels,
                               std::vector<char>& copyData, DirectoryBuildDataTail& tail) {
    // Held by pointer because the thread takes it over at the end of this function; an early
    // return destroys it here instead.
    auto file = std::make_unique<zq::DirectoryBuildDataWriter>();
    std::string error;
    if (!file->open(context.parameters->buildFolder + "/directorybuilddata.bin.br",
                    kDirectoryBuildDataQuality, error)) {
        KX_LOG_CRITICAL(nullptr) << error;
        return false;
    }
    // The group comes first in the file, ahead of the models and documents that name its id.
    file->writeTagGroups({{kTagGroup, {{}}}});

    kxPostgreSynchronousBinaryQuery query(connection);
    // For an empty table max is NULL and coalesce makes it 0, so the vector below still gets its
    // single unused entry.
    if (!query.exec("SELECT coalesce(max(source_model_build_id), 0) FROM \"Skimwave\".\"SourceModels\"")) {
        return queryFailed(query);
    }
    const int32_t highest = query.getInt32(0, 0);
    if (highest < 0) {
        KX_LOG_CRITICAL(nullptr) << "Unexpected source model build id";
        return false;
    }
    // Indexed directly by build id, which starts at 1: a highest id of 3 gives four entries, and
    // entry 0 stays empty.
    sourceModels.assign(static_cast<size_t>(highest) + 1, kx::kxByteArrayLowFootprint());
    if (!query.exec("SELECT source_model_build_id, source_model_id FROM \"Skimwave\".\"SourceModels\" "
                    "ORDER BY source_model_build_id")) {
        return queryFailed(query);
    }
    // Stands in when the context has no build properties. It is static so that the reference below
    // stays valid.
    static const kx::kxVariant::kxVariantMapImpl kNoProperties;
    const kx::kxVariant::kxVariantMapImpl& properties =
        context.parameters->buildProperties != nullptr ? *context.parameters->buildProperties : kNoProperties;
    std::vector<uint8_t> idTemplate;
    // The short circuit matters: the ids are built only when the template has been parsed, since
    // every new id is a copy of it with four bytes replaced.
    if (!parseSourceModelMirrorVersion(getPropertyText(properties, "sourcemodelmirrorversion", ""),
                                       idTemplate) ||
        !writeNewSourceModelIds(query, idTemplate, *file, sourceModels, copyData)) {
        return false;
    }

    // Kept on the heap because the rows are read by the tail's thread after this function has
    // returned.
    auto documents = std::make_unique<kxPostgreSynchronousBinaryQuery>(connection);
    if (!documents->exec(
            "SELECT docname, doctypeid, ts FROM \"Metadata\".\"JsonDocuments\" WHERE ts IS NOT NULL AND "
            "doctypeid <> " +
            std::to_string(kConfigurationDocType) + " ORDER BY doctypeid")) {
        return queryFailed(*documents);
    }
    // From here the tail owns the file and the rows. Returning true means only that the writing
    // has begun; whether it went well shows in the tail's finish.
    tail.start(std::move(file), std::move(documents));
    return true;
}

// One annotation group per document and view type: its views on the annotation metadata of one
// node, saved compressed as a scene stream. False after a CRITICAL line.
bool convertAnnotationGroup(const std::vector<std::string>& views, std::string& data, uint32_t& plainSize) {
    kx::kxPointer<kx::kxCadAnnotationMetadata> metadata(new kx::kxCadAnnotationMetadata());
    // The views are appended in the order of the array. A single one that does not load, or loads
    // as a null object, fails the whole group, so no group is stored with views missing.
    for (const std::string& bytes : views) {
        kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
        kx::kxPointer<kx::kxCadAnnotationView> view;
        if (!zq::GeometryDriverHelper::loadData(device, view, nullptr, true) || view.get() == nullptr) {
            KX_LOG_CRITICAL(nullptr) << "Unexpected content in viewdata";
            return false;
        }
        metadata->editViews().push_back(view);
    }
    kx::kxPointer<kx::kxNode> node(new kx::kxNode());
    node->setMetadata(metadata.get());
    data.clear();
    kx::kxIoDeviceByteContainer<std::string> device(data);
    zq::GeometryDriverHelper helper;
    if (!helper.saveData(device, kx::kxPointer<kx::kxObject>(node.get()), nullptr, true)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to save annotation group " << helper.getLastError();
        return false;
    }
    uint64_t written = 0;
    uint64_t uncompressed = 0;
    helper.getLastSaveByteCount(written, uncompressed);
    // The size goes into a signed 32-bit integer column, whose greatest value is 2147483647; one
    // byte more would turn negative in the cast.
    if (uncompressed > 0x7fffffffu) {
        KX_LOG_CRITICAL(nullptr) << "Fail to save annotation group: " << uncompressed << " bytes";
        return false;
    }
    plainSize = static_cast<uint32_t>(uncompressed);
    return true;
}

// What the annotation-group jobs share: the grouping query's rows and the two COPY writers.
struct AnnotationGroupSink {
    const kxPostgreSynchronousBinaryQuery* groups;  // read only
    kx::kxMutex mutex;                              // guards both writers and the two fields below
    kxPostgreCopyStreamWriter* groupsWriter;        // "AnnotationGroups" tuples
    kxPostgreCopyStreamWriter* dataWriter;          // "AnnotationGroupsData" tuples
    bool written = true;                            // every tuple so far reached its buffer
    uint32_t failures = 0;                          // groups that did not convert
};

// Converts the group of one row of the grouping query (column 3: its views) outside the lock, then
// appends its two tuples under it: groups stand in the COPY streams in the order their jobs end, each
// with the id of its row (row + 1). Each pool thread works on its own copy.
class MigrateAnnotFunctor {
public:
    explicit MigrateAnnotFunctor(AnnotationGroupSink& sink) : mSink(&sink) {}

    bool operator()(const int& row, kx::kxProgressNotifierInterface& notifier) const {
        // Tested before the costly conversion, so the jobs still waiting after a cancel end
        // quickly.
        if (notifier.shouldCancel()) return false;
        std::string data;
        uint32_t plainSize = 0;
        const bool converted = convertAnnotationGroup(mSink->groups->getTextArray(row, 3), data, plainSize);
        const kxPostgreSynchronousBinaryQuery& q = *mSink->groups;
        // Taken only after the conversion, so the slow part runs in parallel. It is held over both
        // tuples because the writers build a stream piece by piece, and two jobs writing at once
        // would mix their fields.
        kx::kxMutexLocker lock(mSink->mutex);
        if (!converted) {
            // Counted under the lock; convertAnnotationGroups fails the phase when the count is
            // not zero.
            ++mSink->failures;
            return false;
        }
        // The same id goes into both tables and ties a group to its data. It comes from the row
        // and not from the order of completion: row 0 is group 1 whichever job ends first.
        const int32_t groupId = row + 1;
        kxPostgreCopyStreamWriter& groups = *mSink->groupsWriter;
        kxPostgreCopyStreamWriter& groupData = *mSink->dataWriter;
        // The values follow the declared columns, not the query's: its columns are used in the
        // order 0, 2, 1, 4. The name is NULL when the view type has no entry in the types table.
        // Starting the chain with the old flag keeps later jobs from appending after a failed
        // write, which would leave a broken tuple in the middle of the stream.
        mSink->written = mSink->written && groups.startTuple(9) && groups.writeValue(groupId) &&
                         groups.writeValue(q.getInt32(row, 0)) && groups.writeValue(kTagGroup) &&
                         groups.writeValue(int16_t(1)) &&
                         (q.isNull(row, 2) ? groups.writeNull() : groups.writeValue(q.getText(row, 2))) &&
                         groups.writeValue(q.getInt32(row, 1)) && groups.writeValue(q.getInt32(row, 4)) &&
                         groups.writeValue(int32_t(1)) && groups.writeValue(int32_t(0)) &&
                         groups.endTuple() && groupData.startTuple(3) && groupData.writeValue(groupId) &&
                         groupData.writeValue(static_cast<int32_t>(plainSize)) &&
                         groupData.writeRawData(data.data(), static_cast<uint32_t>(data.size())) &&
                         groupData.endTuple();
        // A buffer that fails (its swap file) ends the run.
        if (!mSink->written) notifier.cancel();
        return mSink->written;
    }

private:
    AnnotationGroupSink* mSink;  // the step's, shared by the copies
};

// A COPY stream's buffer: its first 10 MiB in memory, the rest in a swap file of the build folder
// (unlinked at once), so that the tables of a large build never have to fit in memory.
std::unique_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer> copyBuffer(const MigrationContext& context) {
    return std::make_unique<kx::kxIoDeviceMemoryChunkAndSwapBuffer>(
        context.parameters->buildFolder, kCopyBufferBytes, kCopyBufferBytes, kCopyBufferBytes);
}

// Every row's group converted into the sink's writers on the pool of the context's thread count (0:
// the process-wide pool). False after a CRITICAL line when a group did not convert, false without one
// when the run was cancelled; a buffer that failed (sink.written) is the caller's to report.
bool convertAnnotationGroups(const MigrationContext& context, AnnotationGroupSink& sink) {
    // Map runs over a container of items, so the row numbers 0 to n-1 are listed as the work.
    std::vector<int> rows(static_cast<size_t>(sink.groups->getRowCount()));
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = static_cast<int>(r);
    const uint32_t threads = context.parameters->workerCount;
    std::unique_ptr<kx::ConcurrentPool> ownPool;
    if (threads != 0) ownPool = std::make_unique<kx::ConcurrentPool>(static_cast<int>(threads));
    // Cancelling comes from two sides: the context's own request, and a job that could not write
    // its tuples.
    kx::kxProgressNotifierCancelSupportOnly notifier;
    notifier.setParentCancelInterface(context.cancel);
    bool completed = false;
    try {
        completed = kx::concurrent::Map(rows, MigrateAnnotFunctor(sink), kAnnotationBatchLimit, ownPool.get(),
                                        &notifier);
    } catch (const std::exception& e) {
        KX_LOG_CRITICAL(nullptr) << "Fail to migrate annotation groups: " << e.what();
        return false;
    }
    // Read without the lock, as the jobs have ended once Map has returned.
    if (sink.failures != 0) {
        KX_LOG_CRITICAL(nullptr) << sink.failures << " annotation group(s) could not be migrated";
        return false;
    }
    // Cancelled: nothing failed here, the run reports the cancellation.
    return completed || !sink.written;
}

// "AnnotationGroups" and "AnnotationGroupsData" from the 3.3 views, the groups converted on the pool
// of the context's thread count (0: the process-wide pool). A group that does not convert fails the
// phase, before the script drops the views.
bool migrateAnnotationGroups(const MigrationContext& context) {
    // The caller keeps its own connection while this one is in use.
    kx::pg::kxPostgreConnectionLocker locker(*context.connectionPool,
                                             context.parameters->connectionParameters, 1);
    if (!locker.isValid()) {
        KX_LOG_CRITICAL(nullptr) << locker.getErrorText();
        return false;
    }
    // Done before the jobs begin to load annotation objects from the stored views.
    kx::RegisterAnnotationFactories();
    const auto groups = copyBuffer(context);
    const auto groupData = copyBuffer(context);
    kxPostgreCopyStreamWriter groupsWriter(*groups);
    kxPostgreCopyStreamWriter dataWriter(*groupData);
    using namespace kx::pg;
    // A failure here is not reported at once; the flag is tested together with the later writes,
    // where one message covers them all.
    bool written = groupsWriter.declareColumns(
                       {PgInt32, PgInt32, PgInt16, PgInt16, PgText, PgInt32, PgInt32, PgInt32, PgInt32}) &&
                   dataWriter.declareColumns({PgInt32, PgInt32, PgBytea}) && groupsWriter.writeHeader() &&
                   dataWriter.writeHeader();
    kxPostgreSynchronousBinaryQuery query(*locker);
    // Each row gathers the views of one document and type. The LEFT JOIN keeps views whose type
    // has no name, coalesce turns a sum over only NULL counts into 0, and the cast gives the
    // four-byte integer that getInt32 reads. The ordering fixes which group gets which id.
    if (!query.exec(
            "SELECT v.annotationdocid, v.typeid, t.typename, array_agg(v.viewdata), "
            "coalesce(sum(v.annotationcount), 0)::int4 FROM \"Metadata\".\"AnnotationViews\" v "
            "LEFT JOIN \"Metadata\".\"AnnotationViewTypes\" t ON t.typeid = v.typeid "
            "GROUP BY v.annotationdocid, v.typeid, t.typename ORDER BY v.annotationdocid, v.typeid")) {
        return queryFailed(query);
    }
    // Points at locals of this function, which stay alive until the conversion below has returned.
    AnnotationGroupSink sink{&query, {}, &groupsWriter, &dataWriter};
    if (!convertAnnotationGroups(context, sink)) return false;
    // The order is needed: the footers close the streams, and only then are the buffers set back
    // to their start, from where the COPY reads them.
    if (!written || !sink.written || !groupsWriter.writeFooter() || !dataWriter.writeFooter() ||
        !groups->seek(0, kx::kxIoDeviceRandomAccess::FromBegin) ||
        !groupData->seek(0, kx::kxIoDeviceRandomAccess::FromBegin)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write the annotation groups"
                                 << (groups->good() && groupData->good()
                                         ? ""
                                         : " : " + groups->getDeviceErrorMsg() +
                                               groupData->getDeviceErrorMsg());
        return false;
    }
    kxPostgreCopyCommandHelper helper(*locker);
    // The sources are added in the order of the COPY statements below. Swapped, the nine-column
    // table would be fed the stream of three columns.
    helper.addSource(*groups);
    helper.addSource(*groupData);
    if (!helper.execute(
            "CREATE TABLE IF NOT EXISTS \"Metadata\".\"AnnotationGroups\" (annotationgroupid integer, "
            "annotationdocid integer, taggroupid smallint, restrictiongroupid smallint, groupname text "
            "COLLATE \"C\", typeid integer, annotationcount integer, viewcount integer, "
            "capturecount integer); "
            "CREATE TABLE IF NOT EXISTS \"Metadata\".\"AnnotationGroupsData\" (annotationgroupid "
            "integer, uncompressedsize integer, annotationgroupdata bytea); "
            "COPY \"Metadata\".\"AnnotationGroups\" FROM STDIN (FORMAT binary); "
            "COPY \"Metadata\".\"AnnotationGroupsData\" FROM STDIN (FORMAT binary)")) {
        KX_LOG_CRITICAL(nullptr) << helper.getLastErrorMsg();
        return false;
    }
    return true;
}

std::string variantText(const kx::kxVariant& value) { return value.toString(); }

// Builds "Metadata"."Configurations" with one row per document name. The names are handed back in
// the order that gave the ids, since insertConfigurationGroups needs the same numbering later.
bool migrateConfigurations(const MigrationContext& context, const DocumentMigrationState& state,
                           std::vector<std::string>& names) {
    kx::pg::kxPostgreConnectionLocker locker(*context.connectionPool,
                                             context.parameters->connectionParameters, 1);
    if (!locker.isValid()) {
        KX_LOG_CRITICAL(nullptr) << locker.getErrorText();
        return false;
    }
    kxPostgreSynchronousBinaryQuery query(*locker);
    // DISTINCT reduces several rows of one document to one name, and ORDER BY makes the numbering
    // repeatable. Without rows array_agg gives NULL, which coalesce turns into an empty array, so
    // the table is then created without rows.
    if (!query.exec("SELECT coalesce(array_agg(DISTINCT docname ORDER BY docname), '{}') FROM "
                    "\"Metadata\".\"JsonConfDocuments\"")) {
        return queryFailed(query);
    }
    names = query.getTextArray(0, 0);
    const auto data = copyBuffer(context);
    kxPostgreCopyStreamWriter writer(*data);
    bool written = writer.declareColumns({kx::pg::PgInt32, kx::pg::PgText, kx::pg::PgText, kx::pg::PgText,
                                          kx::pg::PgJson, kx::pg::PgInt16, kx::pg::PgInt16}) &&
                   writer.writeHeader();
    for (size_t i = 0; i < names.size() && written; ++i) {
        const auto found = state.configurations.find(names[i]);
        // Every name in the table needs its migrated document in the state; a missing one fails
        // the phase, because skipping it would leave a gap in the ids.
        if (found == state.configurations.end()) {
            KX_LOG_CRITICAL(nullptr) << "Missing required conf definition " << names[i];
            return false;
        }
        const kx::kxVariant::kxVariantMapImpl& document = found->second.document;
        const auto name = document.find("name");
        const auto description = document.find("description");
        // Only these two keys are carried over. A key the document lacks stays absent, and with
        // neither of them the column receives an empty object.
        kx::kxVariant::kxVariantMapImpl rules;
        for (const char* key : {"effectivity", "exclusion"}) {
            const auto rule = document.find(key);
            if (rule != document.end()) rules[key] = rule->second;
        }
        std::string json;
        if (!kx::json::Json2Variant::Convert(rules, json, false)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to write the rules of configuration " << names[i];
            return false;
        }
        // The id is the position plus one, so the names "a" and "b" become 1 and 2. A document
        // without a name is stored as "n/a", one without a description with an empty text.
        written =
            writer.startTuple(7) && writer.writeValue(static_cast<int32_t>(i + 1)) &&
            writer.writeValue(names[i]) &&
            writer.writeValue(name != document.end() ? variantText(name->second) : std::string("n/a")) &&
            writer.writeValue(description != document.end() ? variantText(description->second)
                                                            : std::string()) &&
            writer.writeValue(json) && writer.writeValue(int16_t(1)) && writer.writeValue(int16_t(1)) &&
            writer.endTuple();
    }
    // Set back to the start for the COPY below, after the footer has closed the stream.
    if (!written || !writer.writeFooter() || !data->seek(0, kx::kxIoDeviceRandomAccess::FromBegin)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write the configurations"
                                 << (data->good() ? "" : " : " + data->getDeviceErrorMsg());
        return false;
    }
    kxPostgreCopyCommandHelper helper(*locker);
    helper.addSource(*data);
    if (!helper.execute(
            "CREATE TABLE \"Metadata\".\"Configurations\" (confid int4, docname text COLLATE \"C\", "
            "name text COLLATE \"C\", description text COLLATE \"C\", effectivityandexclusion json, "
            "taggroupid int2, restrictiongroupid int2); "
            "COPY \"Metadata\".\"Configurations\" FROM STDIN (FORMAT binary)")) {
        KX_LOG_CRITICAL(nullptr) << helper.getLastErrorMsg();
        return false;
    }
    return true;
}

// The script reads the new source model ids from its COPY input. They are the only source added,
// so the script can hold just one COPY from STDIN, and newIds must be complete before the call.
bool runSchemaScript(kx::pg::kxPgConnection& connection, const std::vector<char>& newIds) {
    std::string script;
    if (!kx::rc::GetResource(kBuildDatabaseScriptResource, script)) return false;
    kx::kxIoDeviceByteContainerReadOnly source(newIds);
    kxPostgreCopyCommandHelper helper(connection);
    helper.addSource(source);
    if (!helper.execute(script)) {
        KX_LOG_CRITICAL(nullptr) << helper.getLastErrorMsg();
        return false;
    }
    return true;
}

// Inserts a single group, number 1, that lists the ids of eight kinds of object. The pairs below
// stand in the order of the table's columns after the group id, because the INSERT names no
// columns: moving a pair would put its ids under another kind.
bool insertRestrictionGroup(kx::pg::kxPgConnection& connection) {
    static const char* const kKinds[][2] = {
        {"source_model_build_id", "\"Skimwave\".\"SourceModels\""},
        {"geom_id", "\"Skimwave\".\"Geometries\""},
        {"material_build_id", "\"Skimwave\".\"Materials\""},
        {"instanceid", "\"Metadata\".\"PartInstancesNodes\""},
        {"instanceid", "\"Metadata\".\"PartInstancesLeaves\""},
        {"partmddocid", "\"Metadata\".\"AnchorsPartMdDocId\""},
        {"linkmddocid", "\"Metadata\".\"AnchorsLinkMdDocId\""},
        {"instancemddocid", "\"Metadata\".\"AnchorsInstanceMdDocId\""},
    };
    kxPostgreSynchronousBinaryQuery query(connection);
    std::vector<std::vector<int32_t>> arrays;
    for (const auto& kind : kKinds) {
        // NULL ids are filtered out, and a table without ids gives an empty array instead of NULL.
        if (!query.exec(std::string("SELECT coalesce(array_agg(DISTINCT ") + kind[0] + " ORDER BY " +
                        kind[0] + "), '{}')::int4[] FROM " + kind[1] + " WHERE " + kind[0] +
                        " IS NOT NULL")) {
            return queryFailed(query);
        }
        std::vector<int32_t> ids = query.getInt32Array(0, 0);
        // Rewrites the list in place; the query has already delivered it sorted and without
        // duplicates.
        kx::toIdMixArray(ids);
        arrays.push_back(std::move(ids));
    }
    // Parameters are numbered in the order they are added: the group id is $1 and the eight arrays
    // follow as $2 to $9. The id matches the restriction group 1 written with the annotation
    // groups and configurations.
    query.addParameter(int16_t(1));
    for (const std::vector<int32_t>& ids : arrays) query.addParameter(ids);
    if (!query.exec(
            "INSERT INTO \"Metadata\".\"RestrictionGroups\" VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)")) {
        return queryFailed(query);
    }
    return true;
}

// Groups the leaf instances by the configurations that apply to them. The links' configuration
// indices are turned into table ids, each instance is paired with the ids of its link, and
// computeConfigurationGroups forms the groups from those rows. confNames has to be the list that
// migrateConfigurations filled, or the ids would point at other configurations.
bool insertConfigurationGroups(kx::pg::kxPgConnection& connection, const DocumentMigrationState& state,
                               const std::vector<std::string>& confNames) {
    std::map<int32_t, int32_t> confIds;
    if (!configurationIdsByIndex(state.configurations, confNames, confIds)) return false;
    std::vector<std::string> links;
    std::vector<std::set<int32_t>> linkConfIds;
    for (const auto& [name, record] : state.linkEffectivities) {
        // The set sorts the ids and drops repeats: if index 0 is id 1 and index 2 is id 3, the
        // indices 2, 0, 2 become {1, 3}.
        std::set<int32_t> ids;
        for (int32_t index : record.configurationIndices) {
            const auto found = confIds.find(index);
            if (found == confIds.end()) {
                KX_LOG_CRITICAL(nullptr)
                    << "Link " << name << " names configuration " << index << " that the build does not have";
                return false;
            }
            ids.insert(found->second);
        }
        // The two vectors grow together, so one position serves both the link name and its ids.
        links.push_back(name);
        linkConfIds.push_back(std::move(ids));
    }
    std::map<std::string, size_t> linkIndex;
    for (size_t i = 0; i < links.size(); ++i) linkIndex.emplace(links[i], i);

    kxPostgreSynchronousBinaryQuery query(connection);
    query.addParameter(links);
    // The third column is true when an instance is its own lowest leaf. The LEFT JOIN keeps
    // instances without a link, or with a link that is not in the list; their last column is NULL.
    // Rows arrive with the highest instance id first.
    if (!query.exec("SELECT p.instanceid, p.parentinstanceid, p.instanceid = p.subleafmin, l.linkidstr "
                    "FROM \"Metadata\".\"PartInstances\" p LEFT JOIN \"Metadata\".\"LinkIds\" l "
                    "ON l.linkid = p.linkid AND l.linkidstr = ANY($1) ORDER BY p.instanceid DESC")) {
        return queryFailed(query);
    }
    std::vector<InstanceLinkRow> rows;
    for (int r = 0; r < query.getRowCount(); ++r) {
        InstanceLinkRow row{query.getInt32(r, 0), query.getInt32(r, 1), query.getBool(r, 2), nullptr};
        // Points into linkConfIds, which must not grow any more from here on, since that could
        // move its elements. The lookup with at cannot miss, because the query returns only names
        // from the list that was indexed.
        if (!query.isNull(r, 3)) row.confIds = &linkConfIds[linkIndex.at(query.getText(r, 3))];
        rows.push_back(row);
    }
    // Maps a list of configuration ids to the leaves that share it, so each combination becomes
    // one row in the table.
    std::map<std::vector<int32_t>, std::vector<int32_t>> groups;
    if (!computeConfigurationGroups(rows, groups)) return false;
    for (const auto& [key, leaves] : groups) {
        // The key holding just -1 is a marker and not a configuration id, as those start at 1; it
        // is stored as NULL.
        if (key == std::vector<int32_t>{-1}) {
            query.addNullParameter(kx::pg::PgInt32Array);
        } else {
            query.addParameter(key);
        }
        query.addParameter(leaves);
        if (!query.exec("INSERT INTO \"Metadata\".\"ConfGroups\" VALUES ($1, $2)")) return queryFailed(query);
    }
    return true;
}

// Merges the migrated properties into the stored JSON and replaces its tags by cleaned ones. The
// tags come from the database and not from the state, and nothing is written unless they form a
// list of strings.
bool updateBuildProperties(kx::pg::kxPgConnection& connection, const DocumentMigrationState& state) {
    kxPostgreSynchronousBinaryQuery query(connection);
    if (!query.exec("SELECT jsondata::text FROM \"Skimwave\".\"BuildProperties\" WHERE id = 1")) {
        return queryFailed(query);
    }
    if (query.getRowCount() != 1 || query.getColumnCount() != 1) {
        KX_LOG_CRITICAL(nullptr) << "Expected only one item in build properties pg table";
        return false;
    }
    kx::kxVariant properties;
    std::string error;
    if (query.isNull(0, 0) ||
        !kx::json::Json2Variant::LoadFromString(query.getText(0, 0), properties, error) ||
        !properties.isMap()) {
        KX_LOG_CRITICAL(nullptr) << "Expected json item in build properties pg table";
        return false;
    }
    const auto tagsEntry = properties.toMap()->find("tags");
    std::vector<std::string> tags;
    bool validTags = tagsEntry != properties.toMap()->end() && tagsEntry->second.isList();
    // An empty list passes. In ["a", 5, "b"] the number clears the flag for good, so "b" is not
    // collected and the build is refused.
    if (validTags) {
        for (const kx::kxVariant& tag : *tagsEntry->second.toList()) {
            validTags = validTags && tag.isString();
            if (validTags) tags.push_back(tag.toString());
        }
    }
    if (!validTags) {
        KX_LOG_CRITICAL(nullptr) << "Expected string list in 'tags' in build properties pg table";
        return false;
    }
    bool replaced = false;
    bool merged = false;
    cleanBuildTags(tags, replaced, merged);
    // The warning depends on replaced alone: a list that merely held the same tag twice is
    // shortened without a message.
    if (replaced) KX_LOG_WARNING(nullptr) << buildTagsWarning(merged);

    std::string migrated;
    if (!kx::json::Json2Variant::Convert(state.buildProperties, migrated, false, &error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write the migrated build properties: " << error;
        return false;
    }
    // Becomes $1, and the cleaned tags become $2.
    query.addJsonParameter(migrated);
    query.addParameter(tags);
    // With || the right side wins for a key on both sides, so the order sets the precedence:
    // stored values, then an empty "extratags", then the migrated properties, which may bring
    // their own, and last the cleaned tags, which override any earlier "tags". Keys that appear
    // only in the stored object survive. The work is done in jsonb because json has no such
    // operator.
    if (!query.exec("UPDATE \"Skimwave\".\"BuildProperties\" SET jsondata = (jsondata::jsonb || "
                    "jsonb_build_object('extratags', '[]'::jsonb) || $1::jsonb || "
                    "jsonb_build_object('tags', to_jsonb($2::text[])))::json")) {
        return queryFailed(query);
    }
    return true;
}

}  // namespace

// Runs the phases on one main connection. sourceModels is filled as an output, indexed by build
// id, while the configurations, link effectivities and build properties in state must be ready
// beforehand. A false result can leave tables and the file partly migrated, as no phase undoes an
// earlier one here.
bool MigrationFerrylock::migrateBuildDatabase(MigrationContext& context,
                                              std::vector<kx::kxByteArrayLowFootprint>& sourceModels,
                                              DocumentMigrationState& state) {
    if (context.connectionPool == nullptr || context.parameters == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Build database migration has no database connection";
        return false;
    }
    kx::pg::kxPostgreConnectionLocker locker(*context.connectionPool,
                                             context.parameters->connectionParameters, 1);
    if (!locker.isValid()) {
        KX_LOG_CRITICAL(nullptr) << locker.getErrorText();
        return false;
    }
    std::vector<char> newIds;
    std::vector<std::string> confNames;
    // Declared after the locker, so it is destroyed first: on any way out the thread has ended
    // before the connection it got its rows from is given back.
    DirectoryBuildDataTail tail;
    if (!migrateDirectoryBuildData(context, *locker, sourceModels, newIds, tail)) return false;
    // Stops at the first phase that fails. migrateConfigurations fills confNames before
    // insertConfigurationGroups uses it, and newIds has been complete since the call above.
    const bool migrated =
        migrateAnnotationGroups(context) && migrateConfigurations(context, state, confNames) &&
        runSchemaScript(*locker, newIds) && insertRestrictionGroup(*locker) &&
        insertConfigurationGroups(*locker, state, confNames) && updateBuildProperties(*locker, state);
    // finish stands on the left so that it runs even when a phase has failed; the other way round,
    // the short circuit would skip it and an error of the file would go unreported.
    return tail.finish() && migrated;
}

}  // namespace tq::migration::ferrylock
