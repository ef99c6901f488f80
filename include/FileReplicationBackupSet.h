#pragma once

#include <string>

#include "KxSnapExport.h"

// One replication set of the application manager.
class KXSNAP_API FileReplicationBackupSet {
public:
    explicit FileReplicationBackupSet(unsigned long a_repSetId) : m_repSetId(a_repSetId) {}

    // 0 and the id of the host the set replicates to.
    int getDestinationHostId(int& a_hostId, void* a_context);
    const char* getErrorString(int a_reserved) const;

private:
    unsigned long m_repSetId;
    std::string m_error;
};
