/*
 * Carries a volume's ids, states, paths and error details as values, through accessors that mostly
 * read or write one member without checking it. A few accessors share a member: two views of one
 * flags word, two setters for the origin path, and a mounting id that falls back to the volume's
 * own id. The volume id sits in a key object, which setKeysListed marks while the record is in the
 * job's list. The stream operators write the record as tagged text and read it back, while dump
 * serves log lines. Setters here don't update related fields, so a caller that changes a status
 * also sets its time.
 */
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KxSnapExport.h"
#include "SMRecordKey.h"
#include "SMRecordTypes.h"

// One source volume of a snapshot job.
class KXSNAP_API SMVolumeInfo {
public:
    // The job record marks the ids it indexes while the element is in its list.
    void setKeysListed(bool a_listed) { m_smVolumeId.setListed(a_listed); }
    // Relies on the member initializers below for the zeros, and strings start empty. A new
    // numeric field needs an initializer there too, or it would start with an indeterminate value.
    SMVolumeInfo() = default;
    // Copies member by member, so a new field is carried along without an edit here. What happens
    // to the listed mark on a copy is decided by SMRecordKey, not by this class.
    SMVolumeInfo(SMVolumeInfo const&) = default;
    // Has to be declared: with the destructor and copy operations declared, the compiler would
    // supply no move, and moving a record would copy each string instead. After a move the
    // source's plain numbers still hold their old values while its strings are unspecified, so a
    // non-zero number doesn't show that a record is still usable.
    SMVolumeInfo(SMVolumeInfo&&) = default;
    SMVolumeInfo& operator=(SMVolumeInfo const&) = default;
    SMVolumeInfo& operator=(SMVolumeInfo&&) = default;
    ~SMVolumeInfo() = default;

    // Fields of the record text, in text order; the tag is the name after get/set.
    int getSMVolumeId() const { return m_smVolumeId; }
    // Assigns through SMRecordKey rather than to a plain int, so the key object sees each change
    // of id, including one made while it is marked as listed.
    void setSMVolumeId(int a_value) { m_smVolumeId = a_value; }
    int getSourceClientId() const { return m_sourceClientId; }
    void setSourceClientId(int a_value) { m_sourceClientId = a_value; }
    int getMountHostId() const { return m_mountHostId; }
    void setMountHostId(int a_value) { m_mountHostId = a_value; }
    int getTesselId() const { return m_tesselId; }
    void setTesselId(int a_value) { m_tesselId = a_value; }
    int getJobId() const { return m_jobId; }
    void setJobId(int a_value) { m_jobId = a_value; }
    int getArchFileId() const { return m_archFileId; }
    void setArchFileId(int a_value) { m_archFileId = a_value; }
    int getCopyId() const { return m_copyId; }
    void setCopyId(int a_value) { m_copyId = a_value; }
    int getAppId() const { return m_appId; }
    void setAppId(int a_value) { m_appId = a_value; }
    int getAppTypeId() const { return m_appTypeId; }
    void setAppTypeId(int a_value) { m_appTypeId = a_value; }
    int getPruneFlags() const { return m_pruneFlags; }
    void setPruneFlags(int a_value) { m_pruneFlags = a_value; }
    // Returns the whole flags word. The 32-bit getVolumeFlags further down reads the same member,
    // so the two can't drift apart.
    long getVolumeFlagsEx() const { return m_volumeFlags; }
    // Replaces the whole word, high half included. A caller that holds only 32-bit flags uses
    // setVolumeFlags instead, which passes the current word along so that its high half can be
    // kept.
    void setVolumeFlagsEx(long a_value) { m_volumeFlags = a_value; }
    int getVolumeStatus() const { return m_volumeStatus; }
    // Stores the status alone; the update time keeps its earlier value until
    // setVolumeStatusUpdateTime is called. The mount status and its time work the same way.
    void setVolumeStatus(int a_value) { m_volumeStatus = a_value; }
    int getVolumeStatusUpdateTime() const { return m_volumeStatusUpdateTime; }
    void setVolumeStatusUpdateTime(int a_value) { m_volumeStatusUpdateTime = a_value; }
    int getMountStatus() const { return m_mountStatus; }
    void setMountStatus(int a_value) { m_mountStatus = a_value; }
    int getMountStatusUpdateTime() const { return m_mountStatusUpdateTime; }
    void setMountStatusUpdateTime(int a_value) { m_mountStatusUpdateTime = a_value; }
    int getLogicalUnmountTime() const { return m_logicalUnmountTime; }
    void setLogicalUnmountTime(int a_value) { m_logicalUnmountTime = a_value; }
    int getCreationTime() const { return m_creationTime; }
    void setCreationTime(int a_value) { m_creationTime = a_value; }
    int getRetryCount() const { return m_retryCount; }
    void setRetryCount(int a_value) { m_retryCount = a_value; }
    int getDevMode() const { return m_devMode; }
    void setDevMode(int a_value) { m_devMode = a_value; }
    int getUserId() const { return m_userId; }
    void setUserId(int a_value) { m_userId = a_value; }
    int getGroupId() const { return m_groupId; }
    void setGroupId(int a_value) { m_groupId = a_value; }
    int getSnapSource() const { return m_snapSource; }
    void setSnapSource(int a_value) { m_snapSource = a_value; }
    int getMountProxyId() const { return m_mountProxyId; }
    void setMountProxyId(int a_value) { m_mountProxyId = a_value; }
    MMSMRemoteOpType getRemoteOp() const { return m_remoteOp; }
    void setRemoteOp(MMSMRemoteOpType a_value) { m_remoteOp = a_value; }
    MMSMRemoteOpStatus getRemoteOpStatus() const { return m_remoteOpStatus; }
    void setRemoteOpStatus(MMSMRemoteOpStatus a_value) { m_remoteOpStatus = a_value; }
    int getVmHostId() const { return m_vmHostId; }
    void setVmHostId(int a_value) { m_vmHostId = a_value; }
    int getRecoveryPointId() const { return m_recoveryPointId; }
    void setRecoveryPointId(int a_value) { m_recoveryPointId = a_value; }
    int getOriginClientId() const { return m_originClientId; }
    void setOriginClientId(int a_value) { m_originClientId = a_value; }
    bool getMountPathFlag() const { return m_mountPathFlag; }
    // Takes an int but keeps only whether it was zero: 2 and -1 are both stored as true, so the
    // original number can't be read back.
    void setMountPathFlag(int a_value) { m_mountPathFlag = a_value != 0; }
    std::string getSourcePath() const { return m_sourcePath; }
    // Takes the string by value and moves it in, so a temporary argument isn't copied again. The
    // getter returns a copy, so changing that result leaves the record as it was.
    void setSourcePath(std::string a_value) { m_sourcePath = std::move(a_value); }
    std::string getMountPath() const { return m_mountPath; }
    void setMountPath(std::string a_value) { m_mountPath = std::move(a_value); }
    std::string getSourceGUID() const { return m_sourceGUID; }
    void setSourceGUID(std::string a_value) { m_sourceGUID = std::move(a_value); }
    std::string getMountGUID() const { return m_mountGUID; }
    void setMountGUID(std::string a_value) { m_mountGUID = std::move(a_value); }
    std::string getSourceDevice() const { return m_sourceDevice; }
    void setSourceDevice(std::string a_value) { m_sourceDevice = std::move(a_value); }
    std::string getMountDevice() const { return m_mountDevice; }
    void setMountDevice(std::string a_value) { m_mountDevice = std::move(a_value); }
    std::string getMountOptions() const { return m_mountOptions; }
    void setMountOptions(std::string a_value) { m_mountOptions = std::move(a_value); }
    std::string getShadowSetId() const { return m_shadowSetId; }
    void setShadowSetId(std::string a_value) { m_shadowSetId = std::move(a_value); }
    std::string getShadowCopyId() const { return m_shadowCopyId; }
    void setShadowCopyId(std::string a_value) { m_shadowCopyId = std::move(a_value); }
    std::string getRepBasePath() const { return m_repBasePath; }
    void setRepBasePath(std::string a_value) { m_repBasePath = std::move(a_value); }
    std::string getRepRelativePath() const { return m_repRelativePath; }
    void setRepRelativePath(std::string a_value) { m_repRelativePath = std::move(a_value); }
    std::string getOriginSourcePath() const { return m_originSourcePath; }
    // Writes the same member as setOriginalSourcePath, so whichever of the two is called last
    // decides what getOriginSourcePath returns.
    void setOriginSourcePath(std::string a_value) { m_originSourcePath = std::move(a_value); }
    int getIsValidArchFile() const { return m_isValidArchFile; }
    void setIsValidArchFile(int a_value) { m_isValidArchFile = a_value; }
    int getIsReserved() const { return m_isReserved; }
    void setIsReserved(int a_value) { m_isReserved = a_value; }
    int getOpCompleted() const { return m_opCompleted; }
    void setOpCompleted(int a_value) { m_opCompleted = a_value; }
    int getUnmountMode() const { return m_unmountMode; }
    void setUnmountMode(int a_value) { m_unmountMode = a_value; }
    MMSMDbOpMode getDbOpMode() const { return m_dbOpMode; }
    void setDbOpMode(MMSMDbOpMode a_value) { m_dbOpMode = a_value; }
    std::string getRPMountPath() const { return m_rpMountPath; }
    void setRPMountPath(std::string const& a_value) { m_rpMountPath = a_value; }
    std::string getUnmountedPath() const { return m_unmountedPath; }
    // Changes this path only; m_mountPath and m_rpMountPath keep their values.
    void setUnmountedPath(std::string const& a_value) { m_unmountedPath = a_value; }
    int getStatus() const { return m_status; }
    void setStatus(int a_value) { m_status = a_value; }
    int getErrorCode() const { return m_errorCode; }
    void setErrorCode(int a_value) { m_errorCode = a_value; }
    std::string getErrorString() const { return m_errorString; }
    void setErrorString(std::string a_value) { m_errorString = std::move(a_value); }
    int getReserveField1() const { return m_reserveField1; }
    void setReserveField1(int a_value) { m_reserveField1 = a_value; }
    int getReserveField2() const { return m_reserveField2; }
    void setReserveField2(int a_value) { m_reserveField2 = a_value; }
    int getReserveField3() const { return m_reserveField3; }
    void setReserveField3(int a_value) { m_reserveField3 = a_value; }
    int getReserveField4() const { return m_reserveField4; }
    void setReserveField4(int a_value) { m_reserveField4 = a_value; }
    std::string getReserveFieldStr() const { return m_reserveFieldStr; }
    void setReserveFieldStr(std::string a_value) { m_reserveFieldStr = std::move(a_value); }

    // The 32-bit view of VolumeFlags: the low half of the same word.
    int getVolumeFlags() const { return kxLow32(m_volumeFlags); }
    // Merges the new low half into the current word. With a 64-bit word of 0x500000001, setting 2
    // gives 0x500000002: the 5 in the high half stays.
    void setVolumeFlags(int a_value) { m_volumeFlags = kxWithLow32(m_volumeFlags, a_value); }

    // Id used for mounting (mount reservations, mount folder names): the
    // volume's own id unless another was set.
    int getMountVolumeId() const { return m_mountVolumeId != 0 ? m_mountVolumeId : static_cast<int>(m_smVolumeId); }
    // Setting 0 removes the override. With a volume id of 12, setting 40 makes getMountVolumeId
    // return 40, and setting 0 makes it return 12 again. The fallback is worked out on each call,
    // so a later change of the volume id shows through.
    void setMountVolumeId(int a_value) { m_mountVolumeId = a_value; }

    // The mount path as events show it.
    std::string getFormattedMountPath();

    // Where the volume came from before its source path was replaced; the
    // same value as OriginSourcePath, so it travels in the text.
    void setOriginalSourcePath(std::string a_value) { m_originSourcePath = std::move(a_value); }

    // Clears status, error code and error text.
    void resetStatusAndError();

    // Renders every field for log lines; passwords are masked.
    void dump(std::string& a_text) const;

private:
    // The only key object among the members, and so the only one setKeysListed has to mark.
    SMRecordKey m_smVolumeId;
    int m_sourceClientId = 0;
    int m_mountHostId = 0;
    int m_tesselId = 0;
    int m_jobId = 0;
    int m_archFileId = 0;
    int m_copyId = 0;
    int m_appId = 0;
    int m_appTypeId = 0;
    int m_pruneFlags = 0;
    // Backs both the Ex accessors and the 32-bit pair.
    long m_volumeFlags = 0;
    int m_volumeStatus = 0;
    int m_volumeStatusUpdateTime = 0;
    int m_mountStatus = 0;
    int m_mountStatusUpdateTime = 0;
    int m_logicalUnmountTime = 0;
    int m_creationTime = 0;
    int m_retryCount = 0;
    int m_devMode = 0;
    int m_userId = 0;
    int m_groupId = 0;
    int m_snapSource = 0;
    int m_mountProxyId = 0;
    // The cast gives a zero start without naming an enumerator; the other enum fields do the same.
    MMSMRemoteOpType m_remoteOp = static_cast<MMSMRemoteOpType>(0);
    MMSMRemoteOpStatus m_remoteOpStatus = static_cast<MMSMRemoteOpStatus>(0);
    int m_vmHostId = 0;
    int m_recoveryPointId = 0;
    int m_originClientId = 0;
    bool m_mountPathFlag = false;
    std::string m_sourcePath;
    std::string m_mountPath;
    std::string m_sourceGUID;
    std::string m_mountGUID;
    std::string m_sourceDevice;
    std::string m_mountDevice;
    std::string m_mountOptions;
    std::string m_shadowSetId;
    std::string m_shadowCopyId;
    std::string m_repBasePath;
    std::string m_repRelativePath;
    // Has one getter but two setters, setOriginSourcePath and setOriginalSourcePath.
    std::string m_originSourcePath;
    int m_isValidArchFile = 0;
    int m_isReserved = 0;
    int m_opCompleted = 0;
    int m_unmountMode = 0;
    MMSMDbOpMode m_dbOpMode = static_cast<MMSMDbOpMode>(0);
    std::string m_rpMountPath;
    std::string m_unmountedPath;
    // Separate from m_volumeStatus and m_mountStatus; this one belongs with the error code and
    // text that resetStatusAndError clears.
    int m_status = 0;
    int m_errorCode = 0;
    std::string m_errorString;
    int m_reserveField1 = 0;
    int m_reserveField2 = 0;
    int m_reserveField3 = 0;
    int m_reserveField4 = 0;
    std::string m_reserveFieldStr;
    // Zero means that no separate mounting id was set, so 0 itself can't serve as an override; a
    // negative value would count as one.
    int m_mountVolumeId = 0;
};

// The record's block of the tagged text form.
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, SMVolumeInfo& a_record);
// Neither stream operator is a friend of the class, so both work through its public members, and a
// new field needs accessors before it can be part of the text. Both take a non-const reference, so
// a const record can't be passed even for writing.
KXSNAP_API std::istream& operator>>(std::istream& a_in, SMVolumeInfo& a_record);
