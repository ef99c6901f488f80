#pragma once

#include "EvEvent.h"
#include "DataSetPruneInfo.h"
#include "KxSnapExport.h"
#include "SMDataSetAndMemberPruneInfo.h"
#include "SnapInfo.h"

// What the three prune objects share: the request they read (not owned), the
// position of their element in its list, the key they were made for and
// their own copy of the job's logging context. The flags and job id are the
// request's; the status, flags and error written land on the element.
template <class Interface, class Element>
class KXSNAP_API KXSOPruneObject : public Interface {
public:
    unsigned long getFlags() override;
    long getJobId() override;
    int setFlags(unsigned long a_nFlags) override;
    int setStatus(KXSO::OpStatus a_eStatus) override;
    void setError(int a_nCode, const char* a_pszError) override;
    void logMessage(KXSO::LogLevel a_eLevel, const char* a_pszMessage) override;
    void logMessage(int a_nLevel, const char* a_pszFunction, const char* a_pszFormat, ...) override
        __attribute__((format(printf, 4, 5)));
    bool isSecondaryMemberPruneEnabled() override;

protected:
    KXSOPruneObject(SMDataSetAndMemberPruneInfo& a_request, long a_nPosition, int a_nKey, EvEvent a_event)
        : m_pRequest(&a_request), m_nPosition(a_nPosition), m_nKey(a_nKey), m_event(std::move(a_event))
    {
    }

    // Only for an object whose key is in its list: see missing().
    Element& element();
    // True, with one level -1 line, for an object built for a key that is
    // not in its list; its calls then change nothing.
    bool missing(const char* a_pszFunction);
    // The management server's descriptor for control host a_nControlHostId.
    int ocumInfo(int a_nControlHostId, const char* a_pszFunction, char* a_pszValue, unsigned int& a_nLen);

    SMDataSetAndMemberPruneInfo* m_pRequest;
    long m_nPosition;
    int m_nKey;
    EvEvent m_event;
};
