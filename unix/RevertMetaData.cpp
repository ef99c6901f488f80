/*
 * Turns the mounts and volume groups of a revert into line-based text, stores that text on the
 * job's volumes and reads it back when the revert finishes. The writer refuses values that would
 * break the line structure, because the reader finds the end of a section only by the tag at the
 * start of a line. The same text goes to every volume, and collectRevertMetaData insists that the
 * copies it finds are equal before one of them is parsed. Reading runs as a small state machine
 * over the lines and hands each finished volume group, with its LVM module, to a RevertVGMap that
 * owns it.
 */
#include "unix/RevertMetaData.h"

#include <cstddef>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "EvDebug.h"
#include "KXSOUtil.h"
#include "KxException.h"
#include "SMMetaDataInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "records/PasswordMask.h"
#include "unix/KXSnapUNIXUtil.h"
#include "unix/UNIXLVInfo.h"

namespace {

constexpr const char* kSource = "KXSnapOSUtilUNIX";
// Exceptions name the revert step, not the function here that throws: refusals to write carry the
// prepare name, errors while reading or collecting the finish name.
constexpr const char* kPrepareFunction = "virtual bool KXSnapOSUtilUNIX::prepareRevert(SMVolSnapInfo&)";
constexpr const char* kFinishFunction = "virtual bool KXSnapOSUtilUNIX::finishRevert(SMVolSnapInfo&)";
constexpr int kVolumeRefType = 1;

// Includes the first bar, so that the rest of a mount line starts right at its first field.
// writeMountLine gets the same bar from appendEscaped.
const std::string kMountTag = "[mountDetail]|";
const std::string kVgItemTag = "[vgItem]";
const std::string kOldUuidTag = "[vg_olduuid]";
const std::string kVendorTag = "[vendor]";
const std::string kMetaDataIdTag = "[metadata_id]";
const std::string kMetaDataTag = "[metadata]";
const std::string kVgMapTag = "[VG_map]";
const std::string kPvListTag = "[PV_list]";
const std::string kVgItemEndTag = "[vgItemEnd]";
// Left open on purpose: a mount path and "]" follow, as in "[stanza:/data]".
const std::string kStanzaTag = "[stanza:";
const std::string kStanzaEndTag = "[stanzaEnd]";

bool beginsWith(const std::string& a_text, const std::string& a_tag)
{
    return a_text.compare(0, a_tag.size(), a_tag) == 0;
}

// A line feed ends a record, so a field holding one would come back as two lines, the second
// without a meaning of its own.
bool holdsLineFeed(const std::string& a_text) { return a_text.find('\n') != std::string::npos; }

// True when a line of a_text (split at line feeds) begins with a_tag.
bool anyLineBeginsWith(const std::string& a_text, const std::string& a_tag)
{
    // start may equal the size when the text ends in a line feed; compare accepts that position
    // and sees an empty last line.
    std::string::size_type start = 0;
    while (start <= a_text.size()) {
        if (a_text.compare(start, a_tag.size(), a_tag) == 0)
            return true;
        std::string::size_type end = a_text.find('\n', start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

[[noreturn]] void refuseToWrite(const std::string& a_what)
{
    throw KxException(kPrepareFunction, "Revert meta data cannot carry " + a_what, kSource, __LINE__,
                      kRevertMetaDataInvalid);
}

// Takes the caller's line number, so that the various format errors can be told apart in the
// exception.
[[noreturn]] void refuseToRead(const std::string& a_message, int a_line)
{
    throw KxException(kFinishFunction, a_message, kSource, a_line, kRevertMetaDataInvalid);
}

// Puts the bar before the field, so each call adds one complete column. Bars inside the value are
// escaped, and splitMountFields undoes that.
void appendEscaped(std::string& a_out, const std::string& a_field)
{
    a_out += '|';
    a_out += escapeString(a_field, "|");
}

// Covers the ten text fields of a mount line; the other four are numbers or flags. A text field
// added to writeMountLine has to be added here too.
void checkMount(const MountInfo& a_mount)
{
    for (const std::string* field :
         {&a_mount.Path, &a_mount.device, &a_mount.lv_device, &a_mount.options, &a_mount.fsType, &a_mount.lv_uuid,
          &a_mount.vg_uuid, &a_mount.srcDevice, &a_mount.snpDevice, &a_mount.localZoneMountPath})
        if (holdsLineFeed(*field))
            refuseToWrite("mount path '" + a_mount.Path + "': a field holds a line feed");
}

void checkVolumeGroup(const VGRevert& a_item)
{
    const std::string name = "volume group '" + a_item.vg.old_uuid + "'";
    if (holdsLineFeed(a_item.vg.uuid) || holdsLineFeed(a_item.vg.old_uuid) || holdsLineFeed(a_item.vg.vendor))
        refuseToWrite(name + ": a field holds a line feed");
    // Metadata may span lines, unlike the other fields. Only a line that starts with the map tag
    // is refused, because the reader would end the metadata there; other tags are plain text to it
    // in that state.
    if (anyLineBeginsWith(a_item.metadata, kVgMapTag))
        refuseToWrite(name + ": a metadata line begins with \"" + kVgMapTag + "\"");
    for (const auto& entry : a_item.VG_map) {
        if (holdsLineFeed(entry.first) || holdsLineFeed(entry.second))
            refuseToWrite(name + ": a UUID map entry holds a line feed");
        // The reader splits at the first "=", so key "a=b" with value "c" would come back as key
        // "a" with value "b=c". A value may hold "=".
        if (entry.first.find('=') != std::string::npos)
            refuseToWrite(name + ": a UUID map key holds \"=\"");
        // Testing the key is enough: the tag holds no "=", so the line can begin with it only if
        // the key does.
        if (beginsWith(entry.first, kPvListTag))
            refuseToWrite(name + ": a UUID map line begins with \"" + kPvListTag + "\"");
    }
}

// The devices of the PV lines: PVs of the set that the group holds in good state.
std::list<std::string> goodPvDevices(const VGRevert& a_item)
{
    std::list<std::string> devices;
    for (const std::string& uuid : a_item.PV_list) {
        auto pv = a_item.vg.pv_map.find(uuid);
        // A UUID the group does not know, or a PV in another state, is left out without an error.
        if (pv == a_item.vg.pv_map.end() || pv->second.pv_state != LVM::PV_GOOD)
            continue;
        // Each device stands alone on its line, so one that begins with the end tag would close
        // the group early.
        if (holdsLineFeed(pv->second.device) || beginsWith(pv->second.device, kVgItemEndTag))
            refuseToWrite("volume group '" + a_item.vg.old_uuid + "': PV device '" + pv->second.device + "'");
        devices.push_back(pv->second.device);
    }
    return devices;
}

void writeVolumeGroup(std::string& a_out, const VGRevert& a_item)
{
    // Both checks run before the first append, so a refused group adds nothing to a_out.
    checkVolumeGroup(a_item);
    const std::list<std::string> devices = goodPvDevices(a_item);
    // This tag has to come first, since the reader starts a fresh item at it and would lose values
    // read before. The single-line values must precede the metadata tag, after which lines are no
    // longer matched against their tags.
    a_out += kVgItemTag + a_item.vg.uuid + '\n';
    a_out += kOldUuidTag + a_item.vg.old_uuid + '\n';
    a_out += kVendorTag + a_item.vg.vendor + '\n';
    a_out += kMetaDataIdTag + std::to_string(a_item.metadata_id) + '\n';
    a_out += kMetaDataTag + '\n';
    a_out += convertToXML(a_item.metadata) + '\n';
    a_out += kVgMapTag + '\n';
    for (const auto& entry : a_item.VG_map)
        a_out += entry.first + '=' + entry.second + '\n';
    a_out += kPvListTag + '\n';
    for (const std::string& device : devices)
        a_out += device + '\n';
    a_out += kVgItemEndTag + '\n';
}

// The fields of a mount line's rest, split at unescaped "|" and unescaped.
std::vector<std::string> splitMountFields(const std::string& a_rest)
{
    std::vector<std::string> fields;
    std::string field;
    for (std::string::size_type i = 0; i < a_rest.size(); ++i) {
        char c = a_rest[i];
        // A backslash and the character after it are copied as a pair, so an escaped bar does not
        // split: a\|b|c gives the raw fields a\|b and c. In a\\|b the pair is the two backslashes,
        // and the bar splits. A single backslash at the very end is an ordinary character.
        if (c == '\\' && i + 1 < a_rest.size()) {
            field += c;
            field += a_rest[++i];
        } else if (c == '|') {
            fields.push_back(unEscapeString(field));
            field.clear();
        } else {
            field += c;
        }
    }
    // No bar follows the last field, so it is added here, even when empty; 13 bars give 14 fields.
    fields.push_back(unEscapeString(field));
    return fields;
}

MountInfo readMountLine(const std::string& a_line, long long a_jobId)
{
    std::vector<std::string> fields = splitMountFields(a_line.substr(kMountTag.size()));
    // The positions below must match the order in which writeMountLine appends. The count is
    // checked first, so every index up to 13 exists.
    if (fields.size() != 14)
        refuseToRead("invalid mount info data '" + a_line + "'", __LINE__);
    MountInfo mount;
    mount.Path = fields[0];
    mount.device = fields[1];
    mount.lv_device = fields[2];
    mount.options = fields[3];
    mount.fsType = fields[4];
    // Any number but 0 means true; text that is not a number reads as 0 and so as false.
    mount.remount = std::atol(fields[5].c_str()) != 0;
    mount.loopbackFS = std::atol(fields[6].c_str()) != 0;
    mount.lv_uuid = fields[7];
    mount.vg_uuid = fields[8];
    mount.MetaDataId = std::atoi(fields[9].c_str());
    mount.volumeId = std::atoi(fields[10].c_str());
    mount.srcDevice = fields[11];
    mount.snpDevice = fields[12];
    mount.localZoneMountPath = fields[13];
    if (KxLogEnabled(2))
        KxLogWrite(2, "readRevertMetaData", __LINE__, a_jobId,
                   "> Path      : '%s'\n  device    : '%s'\n  srcDevice : '%s'\n  snpDevice : '%s'\n"
                   "  lv_device : '%s'\n  options   : '%s'\n  fsType    : '%s'\n  vg_uuid   : '%s'\n"
                   "  lv_uuid   : '%s'\n  remount   : %d\n  loopbackFS: %d\n  MetaDataId: %d\n"
                   "  volumeId  : %d\n  localZoneMountPath: '%s'\n",
                   mount.Path.c_str(), mount.device.c_str(), mount.srcDevice.c_str(), mount.snpDevice.c_str(),
                   mount.lv_device.c_str(), kxMaskOptionPasswords(mount.options).c_str(), mount.fsType.c_str(),
                   mount.vg_uuid.c_str(), mount.lv_uuid.c_str(), mount.remount ? 1 : 0, mount.loopbackFS ? 1 : 0,
                   mount.MetaDataId, mount.volumeId, mount.localZoneMountPath.c_str());
    return mount;
}

// Says which section the current line belongs to. A section looks only for the tag that ends it,
// which lets metadata or stanza text contain lines that look like other tags.
enum class ReadState { Top, MetaData, Map, PvList, Stanza };

} // namespace

// Only destruction and put delete modules; erase or clear, inherited from std::map, would drop the
// pointers without deleting. The base has no virtual destructor, so such a map must not be deleted
// through a std::map pointer.
RevertVGMap::~RevertVGMap()
{
    for (auto& entry : *this)
        delete entry.second.lvm;
}

void RevertVGMap::put(const std::string& a_key, VGRevert&& a_item)
{
    VGRevert& slot = (*this)[a_key];
    // The old module has to go before the assignment overwrites its pointer. When an item comes
    // back with the module already stored under the key, deleting it would leave the slot with a
    // dangling pointer, hence the comparison.
    if (slot.lvm != a_item.lvm)
        delete slot.lvm;
    slot = std::move(a_item);
}

std::string writeMountLine(const MountInfo& a_mount)
{
    checkMount(a_mount);
    // Written without the bar, as the first appendEscaped adds it and so completes kMountTag.
    std::string line = "[mountDetail]";
    appendEscaped(line, a_mount.Path);
    appendEscaped(line, a_mount.device);
    appendEscaped(line, a_mount.lv_device);
    appendEscaped(line, a_mount.options);
    appendEscaped(line, a_mount.fsType);
    // Flags and numbers cannot contain a bar, so they are appended without escaping.
    line += a_mount.remount ? "|1" : "|0";
    line += a_mount.loopbackFS ? "|1" : "|0";
    appendEscaped(line, a_mount.lv_uuid);
    appendEscaped(line, a_mount.vg_uuid);
    line += '|' + std::to_string(a_mount.MetaDataId);
    line += '|' + std::to_string(a_mount.volumeId);
    appendEscaped(line, a_mount.srcDevice);
    appendEscaped(line, a_mount.snpDevice);
    appendEscaped(line, a_mount.localZoneMountPath);
    return line;
}

std::string writeRevertMetaData(const std::list<MountInfo>& a_mounts, const std::map<std::string, VGRevert>& a_vgs)
{
    std::string text;
    for (const MountInfo& mount : a_mounts)
        text += writeMountLine(mount) + '\n';
    // The map's key is not written; the reader files each group under its old_uuid again.
    for (const auto& entry : a_vgs)
        writeVolumeGroup(text, entry.second);
    return text;
}

std::string writePreparedVGList(const std::list<std::string>& a_oldUuids)
{
    std::string text;
    // The identifiers are not escaped, so none may hold a bar. "a" and "b" give "a|b|", and an
    // empty list gives "".
    for (const std::string& uuid : a_oldUuids)
        text += uuid + '|';
    return text;
}

void readRevertMetaData(const std::string& a_text, std::list<MountInfo>& a_mounts, RevertVGMap& a_vgs,
                        long long a_jobId)
{
    static const char* kFunction = "readRevertMetaData";
    ReadState state = ReadState::Top;
    VGRevert item;
    std::string collected;
    // Points into a_mounts while a stanza is read. Appending to a std::list leaves its elements
    // where they are, so the pointer stays valid.
    MountInfo* stanzaTarget = nullptr;
    std::string::size_type start = 0;
    while (start < a_text.size()) {
        std::string::size_type end = a_text.find('\n', start);
        // A last line without a line feed is read as well; start then moves past the size and ends
        // the loop.
        if (end == std::string::npos)
            end = a_text.size();
        const std::string line = a_text.substr(start, end - start);
        start = end + 1;
        // Every state but Top handles the line completely and continues with the next one; only
        // Top reaches the tag tests below the switch.
        switch (state) {
        case ReadState::MetaData:
            if (beginsWith(line, kVgMapTag)) {
                // Every collected line got a line feed, but the last of them is the one the writer
                // put after the metadata. Removing it restores the text as written. Nothing is
                // collected when the map tag follows at once.
                if (!collected.empty())
                    collected.pop_back();
                item.metadata = convertFromXML(collected);
                state = ReadState::Map;
            } else {
                collected += line + '\n';
            }
            continue;
        case ReadState::Map:
            if (beginsWith(line, kPvListTag)) {
                state = ReadState::PvList;
            } else {
                std::string::size_type equals = line.find('=');
                // Applies to an empty line too: between the map tag and the PV tag, each line must
                // hold "=".
                if (equals == std::string::npos)
                    refuseToRead("invalid VG map data '" + line + "'", __LINE__);
                item.VG_map[line.substr(0, equals)] = line.substr(equals + 1);
            }
            continue;
        case ReadState::PvList:
            if (beginsWith(line, kVgItemEndTag)) {
                // The module is set only on the copy, so the map becomes its one owner and item
                // never holds it. A second group with the same old_uuid replaces the first, and
                // put deletes the replaced module.
                VGRevert stored = item;
                stored.lvm = LVM::getByVendor(item.vg.vendor);
                a_vgs.put(item.vg.old_uuid, std::move(stored));
                state = ReadState::Top;
            } else {
                // These are device names, as writeVolumeGroup wrote them, whereas the PV_list
                // given to the writer holds PV UUIDs.
                item.PV_list.insert(line);
            }
            continue;
        case ReadState::Stanza:
            if (beginsWith(line, kStanzaEndTag))
                state = ReadState::Top;
            else if (stanzaTarget)
                stanzaTarget->stanza += line + '\n';
            else
                KxLogWrite(0, kFunction, __LINE__, a_jobId, "   %s", line.c_str());
            continue;
        case ReadState::Top:
            break;
        }
        if (beginsWith(line, kMountTag)) {
            a_mounts.push_back(readMountLine(line, a_jobId));
        } else if (beginsWith(line, kVgItemTag)) {
            // Starts from an empty item, so that no map entry, PV or vendor of the group before
            // carries over.
            item = VGRevert();
            item.vg.uuid = line.substr(kVgItemTag.size());
        } else if (beginsWith(line, kVendorTag)) {
            item.vg.vendor = line.substr(kVendorTag.size());
        } else if (beginsWith(line, kMetaDataIdTag)) {
            item.metadata_id = std::atol(line.c_str() + kMetaDataIdTag.size());
        } else if (beginsWith(line, kOldUuidTag)) {
            item.vg.old_uuid = line.substr(kOldUuidTag.size());
        } else if (beginsWith(line, kMetaDataTag)) {
            collected.clear();
            state = ReadState::MetaData;
        } else if (beginsWith(line, kStanzaTag)) {
            const std::string value = line.substr(kStanzaTag.size());
            // The path ends at the first "]". Only mounts read so far are searched, so a stanza
            // has to follow its mount line; if none matches, its lines go to the log instead.
            std::string::size_type close = value.find(']');
            if (close == std::string::npos)
                refuseToRead("unexpected data '" + line + "'", __LINE__);
            const std::string path = value.substr(0, close);
            stanzaTarget = nullptr;
            for (MountInfo& mount : a_mounts)
                if (mount.Path == path) {
                    stanzaTarget = &mount;
                    break;
                }
            if (!stanzaTarget)
                KxLogWrite(0, kFunction, __LINE__, a_jobId, "Can't find mount information for stanza with path '%s':",
                           path.c_str());
            state = ReadState::Stanza;
        } else if (line.empty()) {
            // An empty line outside a section ends the reading normally; text after it is ignored,
            // even if it would be invalid.
            return;
        } else {
            refuseToRead("unexpected data '" + line + "'", __LINE__);
        }
    }
}

void collectRevertMetaData(const SMVolSnapInfo& a_job, std::string& a_revertText, std::string& a_preparedText,
                           long long a_jobId)
{
    static const char* kFunction = "collectRevertMetaData";
    // Emptied first because the loop below takes an empty string to mean that no volume has
    // supplied a text yet.
    a_revertText.clear();
    a_preparedText.clear();
    // The first record of either type per volume, found in one pass.
    std::unordered_map<int, std::pair<const SMMetaDataInfo*, const SMMetaDataInfo*>> byVolume;
    for (auto meta = a_job.metaDataListBegin(); meta != a_job.metaDataListEnd(); ++meta) {
        if (meta->getRefType() != kVolumeRefType)
            continue;
        // A new slot starts with two null pointers: first for the revert text, second for the
        // prepared list. Later records of the same type for that volume are ignored.
        auto& slot = byVolume[meta->getRefId()];
        if (!slot.first && meta->getMetaDataType() == kRevertMetaDataType)
            slot.first = &*meta;
        else if (!slot.second && meta->getMetaDataType() == kPreparedVGMetaDataType)
            slot.second = &*meta;
    }
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
        const int volumeId = volume->getSMVolumeId();
        auto found = byVolume.find(volumeId);
        const SMMetaDataInfo* revert = found == byVolume.end() ? nullptr : found->second.first;
        const SMMetaDataInfo* prepared = found == byVolume.end() ? nullptr : found->second.second;
        // Such a volume is passed over entirely, its prepared list included. Only when no volume
        // supplies a text does the call fail, after the loop.
        if (!revert) {
            KxLogWrite(2, kFunction, __LINE__, a_jobId, "Volume (id:%d) don't have revert meta data.", volumeId);
            continue;
        }
        const std::string text = revert->getMetaData();
        if (a_revertText.empty())
            a_revertText = text;
        else if (a_revertText != text)
            throw KxException(kFinishFunction,
                              "Revert meta data is different for volume (id:" + std::to_string(volumeId) +
                                  "). Failing revert.",
                              kSource, __LINE__, kRevertMetaDataDifferent);
        // The first prepared list that is not empty wins; unlike the revert texts, the lists are
        // not compared.
        if (a_preparedText.empty() && prepared)
            a_preparedText = prepared->getMetaData();
    }
    if (a_revertText.empty())
        throw KxException(kFinishFunction, "Revert metadata is missing.", kSource, __LINE__, kRevertMetaDataMissing);
    if (KxLogEnabled(2))
        KxLogWrite(2, kFunction, __LINE__, a_jobId, "Revert Meta Data:\n%s", maskedRevertText(a_revertText).c_str());
}

std::vector<std::string> splitPreparedVGList(const std::string& a_text)
{
    std::vector<std::string> uuids;
    Tokenize(a_text, uuids, "|");
    return uuids;
}

void attachMetaDataToVolumes(SMVolSnapInfo& a_job, const std::string& a_text, int a_type)
{
    SMMetaDataInfo record;
    record.setMetaData(a_text);
    record.setMetaDataType(a_type);
    record.setRefType(kVolumeRefType);
    record.setDbOpMode(static_cast<MMSMDbOpMode>(1));
    // The position of each volume's first record of the type, found in one
    // pass; positions stay valid while records are appended.
    std::unordered_map<int, size_t> existing;
    size_t position = 0;
    // emplace keeps the first position when a volume has several records of the type, the same one
    // that collectRevertMetaData will pick.
    for (auto meta = a_job.metaDataListBegin(); meta != a_job.metaDataListEnd(); ++meta, ++position)
        if (meta->getRefType() == kVolumeRefType && meta->getMetaDataType() == a_type)
            existing.emplace(meta->getRefId(), position);
    // The ids are copied out first, so the loop that appends to the job holds no iterator into it.
    std::vector<int> volumeIds;
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume)
        volumeIds.push_back(volume->getSMVolumeId());
    for (int volumeId : volumeIds) {
        auto found = existing.find(volumeId);
        // Only the text of an existing record changes; its other fields stay as they are. A volume
        // without one gets a copy of the template with its own id.
        if (found != existing.end()) {
            (a_job.metaDataListBegin() + static_cast<std::ptrdiff_t>(found->second))->setMetaData(a_text);
            continue;
        }
        SMMetaDataInfo copy = record;
        copy.setRefId(volumeId);
        a_job.addMetaData(std::move(copy), true);
    }
}

std::string maskedRevertText(const std::string& a_text)
{
    std::string masked;
    std::string::size_type start = 0;
    while (start < a_text.size()) {
        std::string::size_type end = a_text.find('\n', start);
        // A text without a final line feed stays without one, so the masked text keeps the line
        // structure of the original.
        const bool last = end == std::string::npos;
        masked += kxMaskOptionPasswords(a_text.substr(start, last ? std::string::npos : end - start));
        if (last)
            break;
        masked += '\n';
        start = end + 1;
    }
    return masked;
}
