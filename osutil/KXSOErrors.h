#pragma once

#include "CRoError.h"
#include "FXErrorUtil.h"

// The code a failure is reported with: its product code, or, for an error
// without one, its own (negative) code, so that a failure never reads as 0.
inline int KXSOFailureCode(const CRoError& a_error)
{
    int code = FXErrorUtil::GetMM(a_error);
    return code != 0 ? code : a_error.GetErrorCode();
}
