#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "FXCodeLocation.h"
#include "KxSnapExport.h"

enum EErrorOutputFormat {
    eErrorOutputFull = 0,      // the text, then where it was raised
    eErrorOutputDefault = 1,   // the text
    eErrorOutputMessage = 2,   // the text alone, as stored on records
};

// What an error carries beyond its code; shared by every copy of one error.
struct FXErrorPrivate {
    int m_productCode = 0;
    std::string m_text;
    std::vector<FXCodeLocation> m_locations;
};

// The error value returned by internal operations. A success holds no
// detail, so making, copying and dropping one allocates nothing.
class KXSNAP_API CRoError {
public:
    CRoError() noexcept = default;
    CRoError(const CRoError&) = default;
    CRoError& operator=(const CRoError&) = default;

    static CRoError Success() noexcept { return CRoError(); }

    // An error, for FXErrorUtil: a code below 0 and its detail.
    CRoError(int a_code, int a_productCode, std::string a_text, const FXCodeLocation& a_where);

    // Only a negative code is an error; 0 and above are success or warnings.
    bool IsError() const { return m_code < 0; }
    // The product code when the error carries one (what job records and
    // exceptions report), otherwise the error's own negative code.
    int GetErrorCode() const { return GetProductCode() != 0 ? GetProductCode() : m_code; }
    int GetProductCode() const { return m_detail ? m_detail->m_productCode : 0; }

    std::string AsString() const { return AsString(eErrorOutputDefault); }
    std::string AsString(EErrorOutputFormat a_format) const;

    // Adds the location of a caller that hands the error on.
    CRoError& Push(const FXCodeLocation& a_where);
    // The same, with what the caller was doing put before the text.
    CRoError& Push(const FXCodeLocation& a_where, const std::string& a_message);

    const boost::shared_ptr<FXErrorPrivate>& detail() const { return m_detail; }

private:
    int m_code = 0;
    boost::shared_ptr<FXErrorPrivate> m_detail;
};
