#pragma once

#include <cstdarg>

#include "CRoError.h"
#include "KxSnapExport.h"

// Builds and tests error values carrying a product (60xxx, 62xxx) code.
class KXSNAP_API FXErrorUtil {
public:
    // The text is the catalogue's text of the code.
    static CRoError ErrorMM(const FXCodeLocation& a_where, int a_code);
    static CRoError ErrorMM(const FXCodeLocation& a_where, int a_code, const char* a_format, ...)
        __attribute__((format(printf, 3, 4)));
    static CRoError ErrorMMV(const FXCodeLocation& a_where, int a_code, const char* a_format, va_list a_args);

    // An operating-system failure: errno and a text.
    static CRoError ErrorOS(const FXCodeLocation& a_where, int a_errno, const std::string& a_text);

    // The product code of an error; 0 for a success or an error without one.
    static int GetMM(const CRoError& a_error) { return a_error.GetProductCode(); }
    static bool IsMM(const CRoError& a_error) { return a_error.GetProductCode() != 0; }
    static bool IsMM(const CRoError& a_error, int a_code) { return a_error.GetProductCode() == a_code; }
    // Whether an operating-system failure carries that errno.
    static bool IsErrNo(const CRoError& a_error, int a_errno)
    {
        return a_error.IsError() && a_error.GetProductCode() == 0 && a_error.GetErrorCode() == -a_errno;
    }
    static bool IsNotErrNo(const CRoError& a_error, int a_errno) { return !IsErrNo(a_error, a_errno); }
    // The system error number an error carries; 0 for a success or a
    // product error.
    static int GetErrNo(const CRoError& a_error)
    {
        return a_error.IsError() && a_error.GetProductCode() == 0 ? -a_error.GetErrorCode() : 0;
    }
};
