/*
 * Keeps SCSI inquiry responses per page code inside a snap record and clears the record's status
 * and error. An entry counts as answered once setInquiry has set its flag to 1, and the response
 * getters ignore entries without it.
 */
#include "SMSnapInfo.h"

#include <algorithm>

namespace {

// Gives the first entry with this page code, or null; the pointer goes stale when the vector
// grows.
KXSCSIInquiry* findInquiry(std::vector<KXSCSIInquiry>& a_list, unsigned char a_pageCode)
{
    auto it = std::find_if(a_list.begin(), a_list.end(),
                           [&](const KXSCSIInquiry& e) { return e.m_pageCode == a_pageCode; });
    return it == a_list.end() ? nullptr : &*it;
}

}  // namespace

void SMSnapInfo::resetStatusAndError()
{
    m_status = 0;
    m_errorCode = 0;
    m_errorString.clear();
}

// Appends without looking for an entry that already has this page code; setInquiry does that check
// before calling.
void SMSnapInfo::newInquiry(unsigned char const& a_pageCode)
{
    KXSCSIInquiry entry;
    entry.m_pageCode = a_pageCode;
    m_inquiries.push_back(entry);
}

void SMSnapInfo::setInquiry(unsigned char const& a_pageCode, unsigned char const* a_data, unsigned int a_length)
{
    KXSCSIInquiry* entry = findInquiry(m_inquiries, a_pageCode);
    if (!entry) {
        newInquiry(a_pageCode);
        entry = &m_inquiries.back();
    }
    // Null data still marks the entry as answered, but with an empty response, so getResponse
    // gives null and getResponseLength gives 0.
    if (a_data)
        entry->m_response.assign(a_data, a_data + a_length);
    else
        entry->m_response.clear();
    entry->m_flag = 1;
}

unsigned char* SMSnapInfo::getResponse(unsigned char const& a_pageCode)
{
    KXSCSIInquiry* entry = findInquiry(m_inquiries, a_pageCode);
    if (!entry || entry->m_flag != 1 || entry->m_response.empty())
        return nullptr;
    // Points into the entry's own buffer, so it holds only until that response is set again or the
    // list changes.
    return entry->m_response.data();
}

unsigned int SMSnapInfo::getResponseLength(unsigned char const& a_pageCode) const
{
    for (const KXSCSIInquiry& entry : m_inquiries)
        if (entry.m_pageCode == a_pageCode && entry.m_flag == 1)
            return static_cast<unsigned int>(entry.m_response.size());
    return 0;
}
