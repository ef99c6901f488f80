#pragma once

#include <string>

#include "KxSnapExport.h"

// One subclient of the application manager.
class KXSNAP_API Subclient {
public:
    explicit Subclient(unsigned long a_subclientId) : m_subclientId(a_subclientId) {}

    // The subclient's name; empty when unknown.
    std::string getSubclientName();
    // 0 and the id of the subclient's replication set.
    int getDDRRepSetId(unsigned long& a_repSetId, void* a_context);
    const char* getErrorString(int a_reserved) const;

private:
    unsigned long m_subclientId;
    std::string m_error;
};
