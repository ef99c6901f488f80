/*
 * Reverts files listed in the job record, where the list travels as one metadata text. revertFiles
 * parses that text, hands the list to the snapshot engine, then writes it back into the job's
 * record as text. Both converters share one format, path::status|| repeated, so a change to one
 * needs the same change in the other.
 */
#include <cctype>
#include <climits>
#include <cstdio>
#include <list>
#include <string>

#include "EvDebug.h"
#include "FileInfo_t.h"
#include "KXSnapEngine.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

namespace {

constexpr const char* kEntryEnd = "||";
constexpr const char* kStatusSeparator = "::";
constexpr int kFileListMetaDataType = 36;
constexpr int kRevertFailedMount = 88;

const KXSHStepFrame kRevertFiles{"RIRISnapHandlerInternal::revertFiles",
                                 SM_OP_REVERT,
                                 MMSM_RO_FILE_REVERT,
                                 60412,
                                 "Failed to revert snaps. Err [%d:%s].",
                                 "Failed to revert snaps",
                                 false};

// The leading number of a status text as atoi reads it, held to the int range.
int readStatus(const std::string& a_text, size_t a_from, size_t a_end)
{
    size_t at = a_from;
    while (at < a_end && std::isspace(static_cast<unsigned char>(a_text[at])))
        ++at;
    bool negative = false;
    if (at < a_end && (a_text[at] == '+' || a_text[at] == '-'))
        negative = a_text[at++] == '-';
    long long value = 0;
    // INT_MIN is widened before its sign changes because its magnitude does not fit an int.
    // Capping after each digit keeps value within long long: 99999999999 ends as 2147483647, and
    // text without digits gives 0.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; at < a_end && a_text[at] >= '0' && a_text[at] <= '9'; ++at) {
        value = value * 10 + (a_text[at] - '0');
        if (value > limit)
            value = limit;
    }
    return static_cast<int>(negative ? -value : value);
}

SMMetaDataInfo* fileListRecord(SMVolSnapInfo& a_job)
{
    for (auto record = a_job.metaDataListBegin(); record != a_job.metaDataListEnd(); ++record)
        if (record->getMetaDataType() == kFileListMetaDataType)
            return &*record;
    return nullptr;
}

} // namespace

// Turns /a with status 0 and /b with 5 into /a::0||/b::5||. An empty list also gives an empty
// text, but returns 0 rather than -1.
int convertFileInfoListToString(const std::list<FileInfo_t>& a_list, std::string& a_text)
{
    a_text.clear();
    for (const FileInfo_t& file : a_list) {
        const std::string& path = file.m_path;
        // Refuses paths that would not parse back. A final colon counts too: a: with status 0
        // would become a:::0|| and be read as path a.
        if (path.find(kStatusSeparator) != std::string::npos || path.find(kEntryEnd) != std::string::npos ||
            (!path.empty() && path.back() == ':')) {
            a_text.clear();
            return -1;
        }
        // The longest status, -2147483648, has 11 characters; with both marks and the closing null
        // it takes exactly 16 bytes.
        char piece[16];
        std::snprintf(piece, sizeof(piece), "%s%d%s", kStatusSeparator, file.m_nStatus, kEntryEnd);
        a_text += path;
        a_text += piece;
    }
    return 0;
}

// Appends without clearing a_list, and entries read before a bad one stay in it on -1. Success
// means at least one entry was added; text after the last || is ignored.
int convertFileInfoStringToList(const std::string& a_text, std::list<FileInfo_t>& a_list)
{
    size_t start = 0;
    size_t end = a_text.find(kEntryEnd);
    if (end == std::string::npos)
        return -1;
    while (end != std::string::npos) {
        const size_t separator = a_text.find(kStatusSeparator, start);
        // The search for :: may run into the next entry. In a||b::1|| the entry ends at 1 but the
        // separator is at 4, so 6 > 1 rejects the text.
        if (separator == std::string::npos || separator + 2 > end)
            return -1;
        FileInfo_t file;
        file.m_path = a_text.substr(start, separator - start);
        file.m_nStatus = readStatus(a_text, separator + 2, end);
        a_list.push_back(std::move(file));
        start = end + 2;
        end = a_text.find(kEntryEnd, start);
    }
    return 0;
}

bool RIRISnapHandlerInternal::revertFiles()
{
    const KXSHStepFrame& frame = kRevertFiles;
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    auto refuse = [&](int a_code, const char* a_text) {
        job.setStatus(frame.failCode);
        job.setErrorCode(a_code);
        job.setErrorString(a_text);
        updateMountStatus(kRevertFailedMount);
        return false;
    };

    SMMetaDataInfo* record = fileListRecord(job);
    if (!record || record->getMetaData().empty()) {
        m_errCode = 60305;
        debugLvl(frame.function, -1, "Failed to get list of files to be reverted. Err [%d].", m_errCode);
        return refuse(60305, "Failed to get list of files to be reverted");
    }
    std::list<FileInfo_t> files;
    if (convertFileInfoStringToList(record->getMetaData(), files) == -1) {
        m_errCode = 60306;
        debugLvl(frame.function, -1, "Revert File List Metadata is corrupted. Err [%d].", m_errCode);
        return refuse(60306, "Revert File List Metadata is corrupted");
    }

    // The list is captured by reference, so any change the engine makes to it is what gets written
    // back below.
    auto work = [&](SMVolSnapInfo& a_job) {
        if (!m_pSnapEngine) {
            setErrorCode(frame.failCode, "No snapshot engine is loaded.");
            return false;
        }
        CRoError err = m_pSnapEngine->fileRevert(a_job, files);
        std::string errText = err.AsString();
        if (KxLogEnabled(2)) {
            std::string jobText = a_job.getErrorString();
            debugLvl(frame.function, 2, "From Snap Engine VolSnap:Status-[%d] Err-[%d:%s]: [%d:%s].", a_job.getStatus(),
                     a_job.getErrorCode(), jobText.c_str(), err.GetErrorCode(), errText.c_str());
        }
        if (err.GetErrorCode() == 0)
            return true;
        setErrorCode(err.GetErrorCode(), errText.c_str());
        return false;
    };
    bool ok = false;
    if (getSnapSimMode() > 0)
        setErrorCode(frame.failCode, "The simulator has no file revert.");
    else
        ok = askAndRun(frame, work);

    // Every file's result goes back to the requester, also after a failure.
    std::string text;
    convertFileInfoListToString(files, text);
    // Looked up again because the job has been through the engine step since the first lookup. The
    // text is empty if a path could not be encoded; the old metadata then stays.
    record = fileListRecord(job);
    if (!record || text.empty()) {
        m_errCode = 60305;
        debugLvl(frame.function, -1, "Failed to get list of files to be reverted. Err [%d:%s].", m_errCode,
                 m_errStr.c_str());
        return refuse(60305, "Failed to get list of files to be reverted");
    }
    record->setMetaData(text);
    if (!stepOutcome(frame, ok)) {
        updateMountStatus(kRevertFailedMount);
        return false;
    }
    return true;
}
