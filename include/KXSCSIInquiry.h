#pragma once

#include <vector>

// One SCSI inquiry of a snapshot's device: the page asked for (0 is the
// standard inquiry data, any other code a vital product data page) and,
// once answered, its response bytes.
struct KXSCSIInquiry {
    unsigned char m_pageCode = 0;
    int m_flag = 0;                        // 1 once the response is stored
    std::vector<unsigned char> m_response;

    unsigned char getPageCode() const { return m_pageCode; }
    int getFlag() const { return m_flag; }
};
