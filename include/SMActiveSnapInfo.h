/*
 * Carries active-snapshot requests and their replies as plain data. The sender fills in an
 * operation type and a list of snapshots, and the same message object has room for the error code
 * and text of the reply. Nothing here checks that these parts agree: the list may be empty under
 * any operation, and setting the code leaves the text as it was.
 */
#pragma once

#include <list>
#include <string>

#include "KxSnapExport.h"

// Request types of active-snapshot operations.
enum SMActiveSnapReqOpType : int {
    // The values leave gaps, so a range test from 1 to 5 would also accept 2 and 4, which name no
    // operation here.
    SM_ACTIVE_SNAP_GET = 1,
    SM_ACTIVE_SNAP_SET = 3,
    SM_ACTIVE_SNAP_DELETE = 5,
};

// One active snapshot: a snapshot in use on a host whose devices stay reserved.
class KXSNAP_API SMActiveSnapInfo {
public:
    int getSMSnapId() const { return m_smSnapId; }
    void setSMSnapId(int a_value) { m_smSnapId = a_value; }
    std::string getArrayName() const { return m_arrayName; }
    void setArrayName(std::string a_value) { m_arrayName = std::move(a_value); }
    std::string getSourceDevice() const { return m_sourceDevice; }
    void setSourceDevice(std::string a_value) { m_sourceDevice = std::move(a_value); }
    std::string getTargetDevice() const { return m_targetDevice; }
    void setTargetDevice(std::string a_value) { m_targetDevice = std::move(a_value); }

private:
    int m_smSnapId = 0;
    std::string m_arrayName;
    std::string m_sourceDevice;
    std::string m_targetDevice;
};

// A request about active snapshots and the central server's reply to it.
class KXSNAP_API SMActiveSnapInfoMsg {
public:
    typedef std::list<SMActiveSnapInfo>::iterator iterator;

    // Hands out the list itself, so callers edit it in place. Being a std::list, it keeps existing
    // iterators valid when entries are added, and erasing an entry invalidates just the iterators
    // to that entry.
    std::list<SMActiveSnapInfo>& getActiveSnapInfoList() { return m_list; }
    iterator getActiveSnapInfoListBegin() { return m_list.begin(); }
    iterator getActiveSnapInfoListEnd() { return m_list.end(); }
    SMActiveSnapReqOpType getOpType() const { return m_opType; }
    void setOpType(SMActiveSnapReqOpType a_value) { m_opType = a_value; }
    int getErrCode() const { return m_errCode; }
    void setErrCode(int a_value) { m_errCode = a_value; }
    std::string getErrString() const { return m_errString; }
    void setErrString(std::string a_value) { m_errString = std::move(a_value); }

private:
    std::list<SMActiveSnapInfo> m_list;
    SMActiveSnapReqOpType m_opType = SM_ACTIVE_SNAP_GET;
    int m_errCode = 0;
    std::string m_errString;
};
