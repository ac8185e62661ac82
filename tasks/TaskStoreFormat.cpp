/*
 * Turns the kept task list into compact JSON bytes and back. RecordObject and ResumeObject build
 * one object per record, and SerializeKeptTasks wraps them with the format name, the version, the
 * next task number and the waiting pages. ParseKeptTasks checks the format name and version first,
 * then reads every field through FieldReader. ParseKeptTasks, ReadRecord and ReadResume all write
 * into one shared fault string, so only the first bad field is reported. Any fault refuses the
 * whole store, and `kept` is touched only on success.
 */
#include "tasks/TaskStoreFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <limits>
#include <set>

namespace tamsel {

namespace {

// ParseKeptTasks compares this against the root's "format" field before it reads anything else, so
// a JSON file of another kind is refused as not being a task list.
constexpr const char* kFormatName = "tamsel-tasks";

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// 64-bit counts as decimal text: a JSON number is exact only up to 2^53.
QString Count(std::uint64_t value) {
    // For example, 9007199254740993 survives as this text, but as a JSON number it would read back
    // as 9007199254740992.
    return QString::number(value);
}

QJsonObject ResumeObject(const FetchResume& resume) {
    QJsonArray ranges;
    for (const ByteRange& range : resume.doneRanges) {
        // Each range is written as a two-element array [first, end] of decimal strings; ReadResume
        // refuses a pair whose end is below its first.
        ranges.append(QJsonArray{Count(range.first), Count(range.end)});
    }
    return QJsonObject{
        {"mediaUrl", Text(resume.strMediaUrl)},
        {"partPath", Text(resume.strPartPath)},
        {"fileName", Text(resume.strFileName)},
        {"device", Count(resume.identity.device)},
        {"inode", Count(resume.identity.inode)},
        {"validator", Text(resume.strValidator)},
        {"contentType", Text(resume.strContentType)},
        {"doneRanges", ranges},
        {"length", Count(resume.nLength)},
        {"streamSignature", Text(resume.strStreamSignature)},
        {"streamNext", Count(resume.nStreamNext)},
        {"streamBytes", Count(resume.nStreamBytes)},
        {"audioPartPath", Text(resume.strAudioPartPath)},
        {"audioDevice", Count(resume.audioIdentity.device)},
        {"audioInode", Count(resume.audioIdentity.inode)},
        {"audioNext", Count(resume.nAudioNext)},
        {"audioBytes", Count(resume.nAudioBytes)},
    };
}

QJsonObject RecordObject(const TaskRecord& record) {
    // The id and state are plain JSON numbers because they are ints and so exact. Negative times
    // are clamped before the unsigned cast, so an nAddedAt of -5 is written as "0".
    return QJsonObject{
        {"id", record.nTaskId},
        {"state", record.nState},
        {"pageUrl", Text(record.strPageUrl)},
        {"mediaUrl", Text(record.strMediaUrl)},
        {"folder", Text(record.strFolder)},
        {"fileName", Text(record.strFileName)},
        {"ownName", record.bOwnName},
        {"namedByUser", record.bNamedByUser},
        {"titleName", Text(record.strTitleName)},
        {"stream", record.bStream},
        {"resume", ResumeObject(record.resume)},
        {"reason", Text(record.strReason)},
        {"size", Count(record.nSize)},
        {"sizeKnown", record.bSizeKnown},
        {"received", Count(record.nReceived)},
        {"length", Count(record.nLength)},
        {"progressKnown", record.bProgressKnown},
        {"addedAt", Count(static_cast<std::uint64_t>(std::max<std::int64_t>(record.nAddedAt, 0)))},
        {"changedAt",
         Count(static_cast<std::uint64_t>(std::max<std::int64_t>(record.nChangedAt, 0)))},
    };
}

// Reads the fields of one object; the first fault is kept and every later read is void.
class FieldReader {
public:
    // The reader holds references to the object and to the caller's fault string, so both must
    // outlive it. Several readers may share one fault string; the fault from the earliest read in
    // read order is the one kept.
    FieldReader(const QJsonObject& object, std::string& fault) : m_object(object), m_fault(fault) {}

    // A missing field comes back as an undefined QJsonValue, which is not a string, so absence and
    // a wrong kind fail alike.
    std::string Text(const char* name) {
        const QJsonValue value = Field(name);
        if (!value.isString()) {
            return Fail(name), std::string();
        }
        return value.toString().toStdString();
    }
    bool Flag(const char* name) {
        const QJsonValue value = Field(name);
        if (!value.isBool()) {
            return Fail(name), false;
        }
        return value.toBool();
    }
    int Number(const char* name, int lowest, int highest) {
        const QJsonValue value = Field(name);
        // The isDouble test rejects non-numbers before the -1 default could matter. The cast
        // comparison rejects fractions: 2.5 becomes 2, differs from 2.5, and fails.
        const double number = value.toDouble(-1);
        if (!value.isDouble() || number != static_cast<int>(number) || number < lowest ||
            number > highest) {
            return Fail(name), 0;
        }
        return static_cast<int>(number);
    }
    std::uint64_t Count(const char* name) { return CountOf(Field(name), name); }
    std::uint64_t CountOf(const QJsonValue& value, const char* name) {
        // Counts must be JSON strings, so a count written as the number 5 fails. Text that
        // toULongLong cannot read as base-10 also fails, such as "" or "12ab", or anything above
        // 18446744073709551615.
        bool ok = value.isString();
        const std::uint64_t count = ok ? value.toString().toULongLong(&ok, 10) : 0;
        if (!ok) {
            return Fail(name), 0;
        }
        return count;
    }
    QJsonObject Object(const char* name) {
        const QJsonValue value = Field(name);
        if (!value.isObject()) {
            return Fail(name), QJsonObject();
        }
        return value.toObject();
    }
    QJsonArray Array(const char* name) {
        const QJsonValue value = Field(name);
        if (!value.isArray()) {
            return Fail(name), QJsonArray();
        }
        return value.toArray();
    }
    // Only the first message is stored, so the reason the user sees names the earliest bad field
    // in read order.
    void Fail(const char* name) {
        if (m_fault.empty()) {
            m_fault = std::string("the field \"") + name + "\" is missing or wrong";
        }
    }

private:
    QJsonValue Field(const char* name) const { return m_object.value(QLatin1String(name)); }

    const QJsonObject& m_object;
    std::string& m_fault;
};

// When the "resume" object was missing, ReadRecord has already failed and passes an empty object
// here. Every read below then fails too, but only the "resume" message is kept.
FetchResume ReadResume(const QJsonObject& object, std::string& fault) {
    FieldReader read(object, fault);
    FetchResume resume;
    resume.strMediaUrl = read.Text("mediaUrl");
    resume.strPartPath = read.Text("partPath");
    resume.strFileName = read.Text("fileName");
    resume.identity.device = static_cast<dev_t>(read.Count("device"));
    resume.identity.inode = static_cast<ino_t>(read.Count("inode"));
    resume.strValidator = read.Text("validator");
    resume.strContentType = read.Text("contentType");
    // On a fault Array returns an empty array, so the loop simply does not run.
    for (const auto& value : read.Array("doneRanges")) {
        const QJsonArray pair = value.toArray();
        // toArray on a non-array yields an empty array, so `pair` is safe to build before the
        // check. One Fail ends the loop.
        if (!value.isArray() || pair.size() != 2) {
            read.Fail("doneRanges");
            break;
        }
        const ByteRange range{read.CountOf(pair[0], "doneRanges"),
                              read.CountOf(pair[1], "doneRanges")};
        // An empty range (end equal to first) is accepted. A reversed one is still pushed, but the
        // fault makes ParseKeptTasks refuse the whole store.
        if (range.end < range.first) {
            read.Fail("doneRanges");
        }
        resume.doneRanges.push_back(range);
    }
    resume.nLength = read.Count("length");
    resume.strStreamSignature = read.Text("streamSignature");
    resume.nStreamNext = static_cast<std::size_t>(read.Count("streamNext"));
    resume.nStreamBytes = read.Count("streamBytes");
    resume.strAudioPartPath = read.Text("audioPartPath");
    resume.audioIdentity.device = static_cast<dev_t>(read.Count("audioDevice"));
    resume.audioIdentity.inode = static_cast<ino_t>(read.Count("audioInode"));
    resume.nAudioNext = static_cast<std::size_t>(read.Count("audioNext"));
    resume.nAudioBytes = read.Count("audioBytes");
    return resume;
}

TaskRecord ReadRecord(const QJsonObject& object, std::string& fault) {
    FieldReader read(object, fault);
    TaskRecord record;
    // Task ids may go only up to one below the largest int, while "nextTaskId" in ParseKeptTasks
    // may reach the largest int itself.
    record.nTaskId = read.Number("id", 0, std::numeric_limits<int>::max() - 1);
    record.nState = read.Number("state", 0, kTaskStateCount - 1);
    record.strPageUrl = read.Text("pageUrl");
    record.strMediaUrl = read.Text("mediaUrl");
    record.strFolder = read.Text("folder");
    record.strFileName = read.Text("fileName");
    record.bOwnName = read.Flag("ownName");
    // Lists kept before the flag lack it: their tasks filed titles only when unnamed.
    record.bNamedByUser = object.contains(QLatin1String("namedByUser")) && read.Flag("namedByUser");
    record.strTitleName = read.Text("titleName");
    record.bStream = read.Flag("stream");
    // The nested reader shares `fault`, so a bad resume field rejects the record like any of its
    // own fields.
    record.resume = ReadResume(read.Object("resume"), fault);
    record.strReason = read.Text("reason");
    record.nSize = read.Count("size");
    record.bSizeKnown = read.Flag("sizeKnown");
    record.nReceived = read.Count("received");
    record.nLength = read.Count("length");
    record.bProgressKnown = read.Flag("progressKnown");
    record.nAddedAt = static_cast<std::int64_t>(read.Count("addedAt"));
    record.nChangedAt = static_cast<std::int64_t>(read.Count("changedAt"));
    return record;
}

}  // namespace

QByteArray SerializeKeptTasks(const KeptTasks& kept) {
    QJsonArray records;
    for (const TaskRecord& record : kept.records) {
        records.append(RecordObject(record));
    }
    QJsonArray waiting;
    for (const std::string& page : kept.waitingPages) {
        waiting.append(Text(page));
    }
    const QJsonObject root{
        {"format", kFormatName}, {"version", kTaskStoreVersion}, {"nextTaskId", kept.nNextTaskId},
        {"tasks", records},      {"waitingPages", waiting},
    };
    // Compact output has no final newline. Because the document is a single object, a cut-off
    // write cannot parse as a store.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool ParseKeptTasks(const QByteArray& bytes, KeptTasks& kept, std::string& why) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Empty bytes give a parse error, and a well-formed top-level array is refused here too.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        why = "it is damaged (" + error.errorString().toStdString() + " at byte " +
              std::to_string(error.offset) + ")";
        return false;
    }
    const QJsonObject root = document.object();
    if (root.value(QLatin1String("format")).toString() != QLatin1String(kFormatName)) {
        why = "it is not a task list of this program";
        return false;
    }
    const QJsonValue version = root.value(QLatin1String("version"));
    // A missing version, a string, or 0 counts as no version. A number above kTaskStoreVersion,
    // for example 2 while it is 1, is refused below as newer.
    if (!version.isDouble() || version.toDouble() < 1) {
        why = "it has no version";
        return false;
    }
    if (version.toDouble() > kTaskStoreVersion) {
        why = "it was written by a newer version of the program (store version " +
              std::to_string(version.toInteger()) + ")";
        return false;
    }
    std::string fault;
    FieldReader read(root, fault);
    KeptTasks result;
    result.nNextTaskId = read.Number("nextTaskId", 0, std::numeric_limits<int>::max());
    // The set gathers each record's id so that a second record with the same number is caught.
    std::set<int> numbers;
    for (const auto& value : read.Array("tasks")) {
        if (!value.isObject()) {
            read.Fail("tasks");
            break;
        }
        result.records.push_back(ReadRecord(value.toObject(), fault));
        // insert returns false in .second when the id was already present. The duplicate is still
        // pushed, but the fault refuses the store.
        if (!numbers.insert(result.records.back().nTaskId).second) {
            read.Fail("id");  // two tasks with one number
        }
    }
    for (const auto& value : read.Array("waitingPages")) {
        if (!value.isString()) {
            read.Fail("waitingPages");
            break;
        }
        result.waitingPages.push_back(value.toString().toStdString());
    }
    // `result` is moved into `kept` only after this check, so a refused store leaves the caller's
    // list as it was.
    if (!fault.empty()) {
        why = "it is damaged (" + fault + ")";
        return false;
    }
    kept = std::move(result);
    return true;
}

}  // namespace tamsel
