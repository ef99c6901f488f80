/*
 * Moves the store between memory and its text files, and keeps the array maps in step while
 * records come and go. load reads the file names, then arrays, engines, master rows and
 * configuration rows, feeding each line through the same AddTo methods used later. For the files
 * it handles, noteFile records whether their content fully reached the store, and the saves ask
 * mayOverwrite first, so that rows never loaded are not wiped. GetLine and WriteLine share one
 * line format with section markers. Where both locks are needed, m_lock is taken before
 * m_fileStateMutex.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "ArrayData.h"
#include "EvDebug.h"
#include "SMConfigsHandler.h"
#include "SMMasterConfigsHandler.h"
#include "localconfig/ArrayRecordText.h"
#include "localconfig/LocalConfigSupport.h"
#include "localconfig/XercesSupport.h"
#include "platform/paths/ReplaceFile.h"
#include "platform/paths/StateFile.h"

namespace {

const char kArraySection[] = "FILERS";
const char kEngineSection[] = "ENGINES";
// The size of one read, not a limit on a line: GetLine joins the pieces.
const size_t kChunk = 20480;
// AddToEngineDB reads fields 0 to 16 and saveEngineData writes them in the same order, so the
// three have to change together.
const size_t kEngineFields = 17;

// A record must fit the 16-bit lengths of the caller-buffer look-ups.
const size_t kMaxRecordLength = SHRT_MAX - 1;

// For "FILERS" this gives "[[FILERS_START]]". The saves write the markers and GetLine skips them.
std::string startMarker(const std::string& a_section) { return "[[" + a_section + "_START]]"; }
std::string endMarker(const std::string& a_section) { return "[[" + a_section + "_END]]"; }

struct FileCloser {
    void operator()(FILE* a_file) const { std::fclose(a_file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Reads one environment variable into a_member; false when it is absent.
bool readVariable(const char* a_name, const char* a_setFormat, std::string& a_member)
{
    // A variable set to an empty text counts as present: a_member becomes empty and the result is
    // true.
    const char* value = std::getenv(a_name);
    if (!value) {
        KxLogWrite(1, "ArrayData::GetDBFile", __LINE__, 0,
                   "ArrayData::GetDBFile(): Environment variable %s is not set. [%s]", a_name, std::strerror(errno));
        return false;
    }
    a_member = value;
    KxLogWrite(1, "ArrayData::GetDBFile", __LINE__, 0, a_setFormat, value);
    return true;
}

char* copyText(const std::string& a_text) { return ::strdup(a_text.c_str()); }
// Reads a null engine text as empty, since a std::string must not be built from null.
std::string textOf(const char* a_text) { return a_text ? a_text : ""; }

// The fields of an engine line: after the opening character, split at
// commas; the last field ends at the first "}" after the sixteenth comma.
std::vector<std::string> engineFields(const std::string& a_line)
{
    std::vector<std::string> fields;
    // Skips the first character whatever it is; an empty line yields a single empty field.
    size_t pos = a_line.empty() ? 0 : 1;
    // Stops one short of the full count, because the last field ends at a brace and not at a
    // comma. "{7,v,e}" gives "7", "v" and "e", and the caller pads the rest.
    while (fields.size() + 1 < kEngineFields) {
        size_t comma = a_line.find(',', pos);
        if (comma == std::string::npos)
            break;
        fields.push_back(a_line.substr(pos, comma - pos));
        pos = comma + 1;
    }
    size_t close = a_line.find('}', pos);
    // Without a closing brace the last field runs to the end of the line.
    fields.push_back(a_line.substr(pos, close == std::string::npos ? std::string::npos : close - pos));
    return fields;
}

// Opens one of the local files for reading, as a state file (StateFile.h):
// null with errno otherwise, a refusal logged with its reason.
File openLocal(const std::string& a_path, const char* a_function)
{
    StateFile file;
    std::string why;
    const int error = openStateFile(a_path, O_RDONLY, 0, file, why);
    if (error != 0) {
        // A missing file is not logged here, as the callers treat that case on their own.
        if (error != ENOENT)
            KxLogWrite(1, a_function, __LINE__, 0, "Not reading %s", why.c_str());
        // Set again after the log call, which may have changed it; load decides by this value
        // whether the file was merely absent.
        errno = error;
        return File();
    }
    File stream{::fdopen(file.fd.get(), "r")};
    // Once fdopen succeeds the stream closes the descriptor, so file.fd must give it up or it
    // would be closed twice. If fdopen fails, file.fd still owns it.
    if (stream)
        file.fd.release();
    return stream;
}

// Logs why a save was refused, when it was; errno stays.
void logRefusal(const KxReplaceFile& a_file, const char* a_function)
{
    // The saves call openFailed next, which prints errno, so the log call must not disturb it.
    const int error = errno;
    if (!a_file.why().empty())
        KxLogWrite(1, a_function, __LINE__, 0, "Not saving %s", a_file.why().c_str());
    errno = error;
}

// Logs a file that could not be opened or read; the result of a failed save.
int openFailed(const char* a_function, const char* a_format, const std::string& a_file)
{
    // a_format must hold two %s: the file name, then the error text.
    KxLogWrite(1, a_function, __LINE__, 0, a_format, a_file.c_str(), std::strerror(errno));
    return -1;
}

} // namespace

// The locking entry point. load and saveArrayData use readFileNames directly, the latter because
// it already holds m_lock.
void ArrayData::GetDBFile()
{
    std::unique_lock<KxFairSharedMutex> lock(m_lock);
    readFileNames();
}

void ArrayData::readFileNames()
{
    // The && chain stops at the first variable that is absent, so the order matters: without
    // KXSNAP_ENGINE_DBFILE the two names after it are not read and their members keep their
    // values.
    readVariable("KXSNAP_ARRAY_DBFILE", "ArrayData::GetDBFile(): Environment variable KXSNAP_ARRAY_DBFILE is set to [%s]",
                 arrayDBFile) &&
        readVariable("KXSNAP_ENGINE_DBFILE",
                     "ArrayData::GetDBFile(): Environment variable KXSNAP_ENGINE_DBFILE is set to [%s]", engineDBFile) &&
        readVariable("KXSNAP_SM_MASTER_CONFIGS_FILE",
                     "ArrayData::GetDBFile(): Environment variable KXSNAP_SM_MASTER_CONFIGS_FILE is set to [%s]",
                     smMasterConfigsFile) &&
        readVariable("KXSNAP_SM_CONFIGS_FILE",
                     "ArrayData::GetDBFile(): Environment variable KXSNAP_SM_CONFIGS_FILE  is set to [%s]",
                     smConfigsFile);
}

// Allows a save in two cases: the file's content is known to be in the store, or there is no file
// to lose. Otherwise it logs the reason and returns false with errno EPERM.
bool ArrayData::mayOverwrite(const std::string& a_file, const char* a_function) const
{
    std::string reason;
    {
        // Held only while the reason is copied, so the file system call and the logging run
        // without it.
        std::lock_guard<std::mutex> lock(m_fileStateMutex);
        auto it = m_fileState.find(a_file);
        // An entry with an empty reason means the file was loaded whole or written by this store;
        // no entry at all means it was never loaded.
        if (it != m_fileState.end() && it->second.empty())
            return true;
        reason = it != m_fileState.end() ? it->second : "it was not loaded into this store";
    }
    struct stat st;
    // lstat looks at a link itself, so a link whose target is missing still counts as a file.
    // Errors other than ENOENT, such as a directory that may not be searched, refuse the save. An
    // empty path gives ENOENT and passes.
    if (::lstat(a_file.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    KxLogWrite(1, a_function, __LINE__, 0, "Not saving [%s]: %s; saving would lose what it holds.", a_file.c_str(),
               reason.c_str());
    // Set after the log call, because the callers leave at once and errno is what their own
    // callers can read.
    errno = EPERM;
    return false;
}

void ArrayData::noteFile(const std::string& a_file, const std::string& a_unsafeReason)
{
    // Needs its own mutex, as the saves hold m_lock only shared and two of them can get here
    // together.
    std::lock_guard<std::mutex> lock(m_fileStateMutex);
    m_fileState[a_file] = a_unsafeReason;
}

// Called by the constructor without m_lock held: AddToArrayDB and AddToEngineDB take it
// exclusively for each line, and holding it here would block them. A failure on the way keeps what
// was loaded before it.
void ArrayData::load()
{
    const char* kFunction = "ArrayData::ArrayData";
    readFileNames();
    // Without an array file name nothing is loaded, the engine and configuration files included.
    if (arrayDBFile.empty())
        return;
    const std::string notParsed = "it was not loaded: ";

    KxLogWrite(1, kFunction, __LINE__, 0, "ArrayData::ArrayData(): Now loading Filer/Array configuration.");
    std::string line;
    if (File arrays = openLocal(arrayDBFile, kFunction)) {
        bool whole = true;
        // AddToArrayDB stands first in the &&, so lines after a refused one are still added; with
        // whole in front, the first refusal would end the loading. An empty line from GetLine
        // means the end of the file.
        while (GetLine(arrays.get(), kArraySection, line) == 0 && !line.empty())
            whole = AddToArrayDB(line, false) == 0 && whole;
        // GetLine returns 1 at the end of the file and on a read error alike; ferror tells them
        // apart.
        if (std::ferror(arrays.get())) {
            openFailed(kFunction, "ArrayData::ArrayData(): Failed to read array data file [%s]. Error [%s]",
                       arrayDBFile);
            whole = false;
        }
        // One refused line is enough to block later saves, which would otherwise write the file
        // without it.
        noteFile(arrayDBFile, whole ? "" : "some of its lines could not be loaded");
    } else {
        // An absent file gets no note, since mayOverwrite then lets a save create it.
        if (errno != ENOENT)
            noteFile(arrayDBFile, std::string("it could not be opened (") + std::strerror(errno) + ")");
        openFailed(kFunction, "ArrayData::ArrayData(): Failed to open array data file [%s]. Error [%s]", arrayDBFile);
    }

    KxLogWrite(1, kFunction, __LINE__, 0, "ArrayData::ArrayData(): Now loading SnapEngines' configuration.");
    File engines = openLocal(engineDBFile, kFunction);
    if (!engines) {
        if (errno != ENOENT)
            noteFile(engineDBFile, std::string("it could not be opened (") + std::strerror(errno) + ")");
        // The configuration file is marked too, because loading ends here before it is read.
        // saveArrayData checks that file as well, so this also holds back saving the arrays while
        // the configuration file exists.
        noteFile(smConfigsFile, notParsed + "the engine file [" + engineDBFile + "] could not be opened");
        openFailed(kFunction, "ArrayData::ArrayData(): Failed to open engine information file [%s]. Error [%s]",
                   engineDBFile);
        return;
    }
    // The result is not checked: AddToEngineDB accepts short lines and returns 0, so only a read
    // error makes the engine file count as incomplete.
    while (GetLine(engines.get(), kEngineSection, line) == 0 && !line.empty())
        AddToEngineDB(line);
    bool enginesWhole = !std::ferror(engines.get());
    if (!enginesWhole)
        openFailed(kFunction, "ArrayData::ArrayData(): Failed to read engine information file [%s]. Error [%s]",
                   engineDBFile);
    noteFile(engineDBFile, enginesWhole ? "" : "it could not be read to its end");
    engines.reset();

    std::string error;
    struct stat st;
    // Only a file that is certainly absent is skipped. Any other stat error goes on to the parser,
    // whose failure is then recorded.
    if (::stat(smMasterConfigsFile.c_str(), &st) != 0 && errno == ENOENT) {
        // No master file simply means no definitions.
        KxLogWrite(1, kFunction, __LINE__, 0, "ArrayData::ArrayData(): Config file [%s] does not exist; no master rows.",
                   smMasterConfigsFile.c_str());
    } else {
        SMMasterConfigsHandler master;
        // Ends the load before the configuration rows are read, so their file is marked as not
        // loaded and stays protected from a save.
        if (!master.ParseXML(smMasterConfigsFile, error)) {
            KxLogWrite(1, kFunction, __LINE__, 0, "ArrayData::ArrayData(): Failed to load config file [%s]. Error [%s]",
                       smMasterConfigsFile.c_str(), error.c_str());
            noteFile(smConfigsFile, notParsed + "the master file [" + smMasterConfigsFile + "] could not be parsed");
            return;
        }
        master.TakeSMMasterConfigsMap(smMasterConfigs);
    }
    KxLogWrite(2, kFunction, __LINE__, 0, "ArrayData::ArrayData(): Found [%zu] elements in SMMasterConfigs.",
               smMasterConfigs.size());

    // Found out before parsing, because the parser fails for an absent file as well. Only a file
    // that exists and cannot be parsed is marked; an absent one may be created by a save.
    bool configsExist = !(::stat(smConfigsFile.c_str(), &st) != 0 && errno == ENOENT);
    SMConfigsHandler configs;
    if (!configs.ParseXML(smConfigsFile, error)) {
        KxLogWrite(1, kFunction, __LINE__, 0, "ArrayData::ArrayData(): Failed to load config file [%s]. Error [%s]",
                   smConfigsFile.c_str(), error.c_str());
        if (configsExist)
            noteFile(smConfigsFile, "it could not be parsed");
        return;
    }
    configs.TakeSMConfigsMap(smConfigs);
    // Only the first row of a ConfigId is kept; saving would drop the others.
    noteFile(smConfigsFile,
             configs.RepeatedRows() == 0 ? "" : "some of its rows repeat a ConfigId and were not loaded");
    // Counter and index describe the map that was just filled. Without the rebuild, look-ups by
    // host id and key would find none of the loaded rows.
    maxConfigId = GetMaxConfigId(smConfigs);
    rebuildConfigIndex();
    KxLogWrite(2, kFunction, __LINE__, 0, "ArrayData::ArrayData(): Found [%zu] elements in SMConfigs.",
               smConfigs.size());
}

// Puts the next line that is neither blank, comment nor marker of a_section into a_line and
// returns 0. At the end of the file it returns 1, or 0 with an empty a_line, so callers test both.
int ArrayData::GetLine(FILE* a_file, const std::string& a_section, std::string& a_line)
{
    a_line.clear();
    const std::string start = startMarker(a_section);
    const std::string end = endMarker(a_section);
    auto skipped = [&] { return a_line.empty() || a_line[0] == '#' || a_line == start || a_line == end; };
    char chunk[kChunk];
    for (;;) {
        // Reached with text in a_line when the last line has no line feed: for a file ending in
        // "abc", fgets delivers "abc" and sets the end flag, and the next pass returns it.
        if (std::feof(a_file)) {
            // A marker or comment without a line feed at the end is cleared, which the callers
            // take as the end.
            if (skipped())
                a_line.clear();
            return 0;
        }
        if (!std::fgets(chunk, sizeof(chunk), a_file))
            return 1;
        a_line += chunk;
        size_t feed = a_line.find('\n');
        // No line feed yet means the chunk was full or the file ended. A line of 30000 characters
        // arrives as 20479 characters and then the remaining 9521 with the line feed.
        if (feed == std::string::npos)
            continue;
        a_line.erase(feed);
        if (!skipped())
            return 0;
        // Starts afresh after a skipped line; otherwise the next chunk would be appended to it.
        a_line.clear();
    }
}

bool ArrayData::WriteLine(FILE* a_file, const std::string& a_text, const std::string& a_fileName)
{
    // stdio buffers the output, so true does not prove that the bytes reached the disk; the saves
    // still have to check commit().
    bool ok = std::fwrite(a_text.data(), 1, a_text.size(), a_file) == a_text.size() && std::fputc('\n', a_file) != EOF;
    if (!ok)
        KxLogWrite(1, "ArrayData::WriteLine", __LINE__, 0, "Failed to write to [%s] errno {%d].", a_fileName.c_str(),
                   errno);
    return ok;
}

// Needs m_lock held exclusively. A later line for the same ESXHost replaces the earlier one.
void ArrayData::storeEsxLine(const std::string& a_line)
{
    esxHostToData[KxRecordValue(a_line, "ESXHost")] = a_line;
}

namespace {

// Takes a_key out of the host-id index. The host id comes from the record's old text, so this has
// to run before that text is replaced or erased.
void unfile(std::unordered_map<int, std::set<std::string>>& a_index, const std::string& a_data, const std::string& a_key)
{
    int hostId = 0;
    if (!KxRecordHostId(a_data, hostId))
        return;
    auto it = a_index.find(hostId);
    if (it == a_index.end())
        return;
    it->second.erase(a_key);
    if (it->second.empty())
        a_index.erase(it);
}

// Files a_line under a_key of a_map, replacing an earlier record there, and
// keeps the host-id index of that map in step.
template <class Map>
const std::string& fileRecord(Map& a_map, std::unordered_map<int, std::set<std::string>>& a_index,
                              const std::string& a_key, const std::string& a_line)
{
    auto it = a_map.find(a_key);
    if (it != a_map.end()) {
        // The old record may carry another host id: when a key goes from 5 to 8, it must leave the
        // set of 5 before it joins that of 8, or look-ups for 5 would still find it.
        unfile(a_index, it->second, a_key);
        it->second = a_line;
    } else {
        a_map.emplace(a_key, a_line);
    }
    int hostId = 0;
    if (KxRecordHostId(a_line, hostId))
        a_index[hostId].insert(a_key);
    // Returns the stored text and not a_line, because fileUnderId keeps its address.
    return a_map.at(a_key);
}

} // namespace

void ArrayData::fileUnderName(const std::string& a_name, const std::string& a_line)
{
    fileRecord(chToData, m_hostIdToNames, a_name, a_line);
}

void ArrayData::fileUnderId(const std::string& a_id, const std::string& a_line)
{
    // m_idIndex points at the text inside idToData. Replacing a record assigns to the same string,
    // so the pointer stays valid until DeleteArrayFromDB removes both.
    m_idIndex[a_id] = &fileRecord(idToData, m_hostIdToIds, a_id, a_line);
}

// Files one record line and returns 0, or -1 for a line it refuses. All checks come before the
// first change, so a refused line leaves the store as it was.
int ArrayData::AddToArrayDB(const std::string& a_line, bool a_esxOnly)
{
    const char* kFunction = "ArrayData::AddToArrayDB";
    std::unique_lock<KxFairSharedMutex> lock(m_lock);
    if (a_esxOnly) {
        storeEsxLine(a_line);
        return 0;
    }
    // The masked line is built only for a line that is written.
    std::string shown;
    auto masked = [&]() -> const char* {
        if (shown.empty())
            shown = KxMaskRecord(a_line);
        return shown.c_str();
    };
    if (KxLogEnabled(2))
        KxLogWrite(2, kFunction, __LINE__, 0, "Line received [%s]", masked());
    // ESX lines go to their own map, ahead of the length, vendor and host id checks, which do not
    // apply to them.
    if (!KxRecordValue(a_line, "ESXHost").empty()) {
        storeEsxLine(a_line);
        return 0;
    }
    // Up to 32766 characters pass; with the NUL that makes 32767, the most handOut can report in a
    // short.
    if (a_line.size() > kMaxRecordLength) {
        KxLogWrite(1, kFunction, __LINE__, 0, "Line of [%zu] characters is too long. Ignoring this entry.\n",
                   a_line.size());
        return -1;
    }
    std::string name = KxRecordValue(a_line, "hostName");
    std::string vendor = KxRecordValue(a_line, "vendorName");
    std::string arrayId = KxRecordValue(a_line, "arrayId");
    std::string hostIdText = KxRecordValue(a_line, "hostid");
    // -1 stands for "no hostid given", so a record cannot use -1 as its id.
    int hostId = -1;
    if (!hostIdText.empty() && !KxParseHostId(hostIdText, hostId)) {
        KxLogWrite(1, kFunction, __LINE__, 0, "hostid [%s] is not a number in [%s]. Ignoring this entry.\n",
                   hostIdText.c_str(), masked());
        return -1;
    }
    // A record needs a vendor, a host id, and a host name or an array id; one of the last two is
    // enough.
    if ((name.empty() && arrayId.empty()) || vendor.empty() || hostId == -1) {
        KxLogWrite(1, kFunction, __LINE__, 0,
                   "Cant find host id or vendor name or controlhost name & array ID in [%s]. Ignoring this entry.\n",
                   masked());
        KxLogWrite(1, kFunction, __LINE__, 0, "cntlHostName = [%s] arrayId = [%s] vendorName = [%s] hostid = [%d]\n",
                   name.c_str(), arrayId.c_str(), vendor.c_str(), hostId);
        return -1;
    }
    // Each stands in for the other when missing, so the record can be reached through both maps. A
    // line naming only host "h1" is filed under the array id "h1" too.
    if (name.empty())
        name = arrayId;
    if (arrayId.empty())
        arrayId = name;

    vendorToCH[vendor].push_back(name);
    // Two arrays can name the same host. chToData then keeps the line added last, while idToData
    // keeps one line for each array id.
    fileUnderName(name, a_line);
    KxLogWrite(2, kFunction, __LINE__, 0, "Added [%s] to vendorToCH. VendorName [%s]", name.c_str(), vendor.c_str());
    vendorToArrayId[vendor].push_back(arrayId);
    fileUnderId(arrayId, a_line);
    KxLogWrite(2, kFunction, __LINE__, 0, "Added [%s] to vendorToArrayId. VendorName [%s]", arrayId.c_str(),
               vendor.c_str());
    return 0;
}

bool ArrayData::DeleteArrayFromDB(const std::string& a_arrayId)
{
    const char* kFunction = "ArrayData::DeleteArrayFromDB";
    std::unique_lock<KxFairSharedMutex> lock(m_lock);
    auto it = idToData.find(a_arrayId);  // the only search: one ordered-map step
    if (it == idToData.end()) {
        KxLogWrite(1, kFunction, __LINE__, 0, "No such [%s] array in database\n", a_arrayId.c_str());
        return false;
    }
    // A copy, because erasing the entry destroys the text that the rest of the method reads.
    const std::string data = it->second;
    unfile(m_hostIdToIds, data, a_arrayId);
    // Goes before the idToData entry, whose text this pointer refers to.
    m_idIndex.erase(a_arrayId);
    idToData.erase(it);
    KxLogWrite(1, kFunction, __LINE__, 0, "Array [%s] is deleted from idToData.", a_arrayId.c_str());

    // Filed under its array id when the line named no host.
    std::string name = KxRecordValue(data, "hostName");
    if (name.empty())
        name = a_arrayId;
    auto named = chToData.find(name);
    // The host's record may belong to another array. If A1 and then A2 were added for host h,
    // chToData holds A2's line, and deleting A1 must leave it there.
    if (named != chToData.end() && named->second == data) {
        unfile(m_hostIdToNames, data, name);
        chToData.erase(named);
        KxLogWrite(1, kFunction, __LINE__, 0, "Array [%s] is deleted from chToData. ControlHost [%s]",
                   a_arrayId.c_str(), name.c_str());
    }
    std::string vendor = KxRecordValue(data, "vendorName");
    auto names = vendorToCH.find(vendor);
    if (names != vendorToCH.end() && names->second.eraseFirst(name))
        KxLogWrite(1, kFunction, __LINE__, 0, "Array [%s] is deleted from VendorToCH.", a_arrayId.c_str());
    auto ids = vendorToArrayId.find(vendor);
    if (ids != vendorToArrayId.end() && ids->second.eraseFirst(a_arrayId))
        KxLogWrite(1, kFunction, __LINE__, 0, "Array [%s] is deleted from VendorToArrayID.", a_arrayId.c_str());
    return true;
}

// Saves the array records and then the configuration rows. The bool argument is not used. Returns
// 0 only when both files were written.
int ArrayData::saveArrayData(bool)
{
    const char* kFunction = "ArrayData::saveArrayData";
    {
        // readFileNames writes members, so it needs the exclusive lock; the block ends it before
        // the shared lock below, which the same thread could not take on top.
        std::unique_lock<KxFairSharedMutex> lock(m_lock);
        if (arrayDBFile.empty())
            readFileNames();
    }
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    KxReplaceFile file(arrayDBFile, true, true);  // the records hold passwords
    if (arrayDBFile.empty())
        errno = ENOENT;
    // Asks for both files before writing either, so a protected configuration file does not leave
    // the arrays saved on their own.
    if (!arrayDBFile.empty() && (!mayOverwrite(arrayDBFile, kFunction) || !mayOverwrite(smConfigsFile, kFunction)))
        return -1;
    if (arrayDBFile.empty() || !file.open()) {
        logRefusal(file, kFunction);
        return openFailed(kFunction, "ArrayData::saveData(): Failed to open array data file [%s]. Error [%s]",
                          arrayDBFile);
    }
    FILE* out = file.stream();
    bool ok = WriteLine(out, startMarker(kArraySection), arrayDBFile);
    // Written from idToData, which has every array; chToData would lose those that share a host
    // name.
    for (auto it = idToData.begin(); ok && it != idToData.end(); ++it)
        ok = WriteLine(out, it->second, arrayDBFile);
    // ESX lines go into the same section; on loading, AddToArrayDB tells them apart by their
    // ESXHost value.
    for (auto it = esxHostToData.begin(); ok && it != esxHostToData.end(); ++it)
        ok = WriteLine(out, it->second, arrayDBFile);
    ok = ok && WriteLine(out, endMarker(kArraySection), arrayDBFile);
    if (!ok)
        return -1;
    if (!file.commit()) {
        KxLogWrite(1, kFunction, __LINE__, 0, "Failed to write to [%s] errno {%d].", arrayDBFile.c_str(), errno);
        return -1;
    }
    // Noted before the configuration save, because the array file is up to date even if that one
    // fails.
    noteFile(arrayDBFile, "");
    // The variant without a lock, since this method still holds m_lock.
    return saveSMConfigs();
}

int ArrayData::AddToEngineDB(const std::string& a_line)
{
    const char* kFunction = "ArrayData::AddToEngineDB";
    KxLogWrite(2, kFunction, __LINE__, 0, "Line received [%s]", a_line.c_str());
    std::vector<std::string> f = engineFields(a_line);
    if (f.size() < kEngineFields)
        KxLogWrite(1, kFunction, __LINE__, 0, "Engine line has [%zu] of [%zu] fields; the others read as empty. [%s]",
                   f.size(), kEngineFields, a_line.c_str());
    // Pads a short line with empty fields, so the accesses up to f[16] below stay in range.
    f.resize(kEngineFields);
    KxLogWrite(2, kFunction, __LINE__, 0, "engine ID [%s]", f[0].c_str());

    // Value-initialised, so the members not set below do not start with random content.
    MM_SMSnapShotEngineInfo engine = MM_SMSnapShotEngineInfo();
    engine.SnapShotEngineId = KxDecimal(f[0]);
    engine.SnapVendorName = copyText(f[1]);
    engine.SnapEngineName = copyText(f[2]);
    engine.SnapEngineDLL = copyText(f[3]);
    engine.Version = copyText(f[4]);
    engine.SnapEngineExePath = copyText(f[5]);
    engine.Capabilities = KxDecimal(f[6]);
    engine.SnapShotEngineFlags = KxDecimal(f[7]);
    engine.SnapEngineType = KxDecimal(f[8]);
    engine.MountCacheExpiryInterval = KxDecimal(f[9]);
    engine.MountStatusUpdateExpiryInterval = KxDecimal(f[10]);
    engine.ReserveField1 = KxDecimal(f[11]);
    engine.ReserveField2 = KxDecimal(f[12]);
    engine.ReserveField3 = KxDecimal(f[13]);
    engine.ReserveField4 = KxDecimal(f[14]);
    engine.ReserveFieldStr = copyText(f[15]);
    TrelvoVendorInfo vendor;
    vendor.VendorName = f[1];
    // The vendor id is the last field of the line and has no place in the engine struct, so it is
    // kept by vendor name.
    vendor.VendorId = KxDecimal(f[16]);

    // Taken only now, so readers are not held up while the line is split and copied.
    std::unique_lock<KxFairSharedMutex> lock(m_lock);
    // After the load, an engine goes into a copy of the newest list: with two engines listed, the
    // new list has three and the old one keeps its two for anyone still reading it. The copy takes
    // over the text pointers, not the texts, so no list may free them on its own.
    if (!m_building)
        m_engineLists.push_back(m_engineLists.back());
    m_engineLists.back().push_back(engine);
    // Published last, when the list is complete.
    engineList.store(&m_engineLists.back());
    // Lines of the same vendor share one entry and the last VendorId wins; saveEngineData then
    // writes that id for all engines of the vendor.
    vendorToInfo[vendor.VendorName] = vendor;
    return 0;
}

int ArrayData::saveEngineData()
{
    const char* kFunction = "ArrayData::saveEngineData";
    std::shared_lock<KxFairSharedMutex> lock(m_lock);
    KxReplaceFile file(engineDBFile, false, true);
    if (engineDBFile.empty())
        errno = ENOENT;
    if (!engineDBFile.empty() && !mayOverwrite(engineDBFile, kFunction))
        return -1;
    // An empty name skips open(), so the ENOENT set above is what the log reports.
    if (engineDBFile.empty() || !file.open()) {
        logRefusal(file, kFunction);
        return openFailed(kFunction, "ArrayData::saveEngineData(): Failed to open engine information file [%s]. Error [%s]",
                          engineDBFile);
    }
    FILE* out = file.stream();
    bool ok = WriteLine(out, startMarker(kEngineSection), engineDBFile);
    const std::vector<MM_SMSnapShotEngineInfo>& engines = *engineList.load();
    for (auto it = engines.begin(); ok && it != engines.end(); ++it) {
        const MM_SMSnapShotEngineInfo& e = *it;
        auto vendor = vendorToInfo.find(textOf(e.SnapVendorName));
        // A vendor without an entry is written with the id 0.
        int vendorId = vendor == vendorToInfo.end() ? 0 : vendor->second.VendorId;
        // The reverse of engineFields: same order, braces around the line, and the vendor id last.
        // Texts are written without escaping, so a comma inside one would shift the fields after
        // it on the next load.
        std::string line = "{" + std::to_string(e.SnapShotEngineId) + "," + textOf(e.SnapVendorName) + "," +
                           textOf(e.SnapEngineName) + "," + textOf(e.SnapEngineDLL) + "," + textOf(e.Version) + "," +
                           textOf(e.SnapEngineExePath) + "," + std::to_string(e.Capabilities) + "," +
                           std::to_string(e.SnapShotEngineFlags) + "," + std::to_string(e.SnapEngineType) + "," +
                           std::to_string(e.MountCacheExpiryInterval) + "," +
                           std::to_string(e.MountStatusUpdateExpiryInterval) + "," + std::to_string(e.ReserveField1) +
                           "," + std::to_string(e.ReserveField2) + "," + std::to_string(e.ReserveField3) + "," +
                           std::to_string(e.ReserveField4) + "," + textOf(e.ReserveFieldStr) + "," +
                           std::to_string(vendorId) + "}";
        ok = WriteLine(out, line, engineDBFile);
    }
    ok = ok && WriteLine(out, endMarker(kEngineSection), engineDBFile);
    if (!ok)
        return -1;
    if (!file.commit()) {
        KxLogWrite(1, kFunction, __LINE__, 0, "Failed to write to [%s] errno {%d].", engineDBFile.c_str(), errno);
        return -1;
    }
    // Only after a successful commit, so a failed save does not lift the protection of a file that
    // was not fully read.
    noteFile(engineDBFile, "");
    return 0;
}
