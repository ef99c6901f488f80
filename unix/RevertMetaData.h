#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "KXSnapUNIXTypes.h"

class SMVolSnapInfo;

// The text that carries a revert's state from its preparation to its finish:
// mount lines, then volume-group items (metadata type 7), and the list of
// prepared volume groups (type 107). Records saved by earlier versions must
// stay readable, so the layout is fixed byte for byte.

constexpr int kRevertMetaDataType = 7;
constexpr int kPreparedVGMetaDataType = 107;
constexpr int kRevertMetaDataDifferent = 60661;
constexpr int kRevertMetaDataMissing = 60662;
constexpr int kRevertMetaDataInvalid = 60663;

// Volume groups of a revert keyed by their old_uuid. The items own their
// modules (VGRevert::lvm) only inside RevertVGMap, which deletes them.
class RevertVGMap : public std::map<std::string, VGRevert> {
public:
    RevertVGMap() = default;
    RevertVGMap(const RevertVGMap&) = delete;
    RevertVGMap& operator=(const RevertVGMap&) = delete;
    ~RevertVGMap();
    // Stores a_item under a_key, deleting the module of an item it replaces.
    void put(const std::string& a_key, VGRevert&& a_item);
};

// The revert metadata text. Throws KxException (60663) for a mount or a
// volume group the format cannot carry (a line feed in a field, "=" in a
// UUID-map key, a metadata line beginning "[VG_map]", a map line beginning
// "[PV_list]", a PV device beginning "[vgItemEnd]").
std::string writeRevertMetaData(const std::list<MountInfo>& a_mounts, const std::map<std::string, VGRevert>& a_vgs);

// One mount line without its line feed.
std::string writeMountLine(const MountInfo& a_mount);

// The prepared-VG list: every old_uuid followed by "|".
std::string writePreparedVGList(const std::list<std::string>& a_oldUuids);

// Reads a revert metadata text; throws KxException (60663) on malformed
// text, leaving the outputs unspecified.
void readRevertMetaData(const std::string& a_text, std::list<MountInfo>& a_mounts, RevertVGMap& a_vgs,
                        long long a_jobId);

// The revert metadata and the prepared-VG list of the job's volumes.
// Throws KxException 60661 when two volumes differ, 60662 when none has one.
void collectRevertMetaData(const SMVolSnapInfo& a_job, std::string& a_revertText, std::string& a_preparedText,
                           long long a_jobId);

// The old_uuids of a prepared-VG list, in text order.
std::vector<std::string> splitPreparedVGList(const std::string& a_text);

// Sets a_text as metadata of type a_type on every volume of the job, in
// place where the volume has one already.
void attachMetaDataToVolumes(SMVolSnapInfo& a_job, const std::string& a_text, int a_type);

// A revert text for a log line: the option passwords of every line hidden.
std::string maskedRevertText(const std::string& a_text);
