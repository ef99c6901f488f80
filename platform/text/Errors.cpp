/*
 * Builds the error values and the exception text that report failures. The FXErrorUtil functions
 * turn a product code or an errno into a negative error code and create a CRoError, whose detail
 * holds the text and the place it arose. Callers may then Push() further places and messages as
 * the error travels up. KxException instead formats its whole text once, when constructed.
 */
#include "CRoError.h"
#include "FXErrorUtil.h"
#include "KxException.h"
#include "MMS2BaseError.h"
#include "platform/text/TextFormat.h"

// An error built here is always negative: a code of 0 or above becomes -1.
CRoError::CRoError(int a_code, int a_productCode, std::string a_text, const FXCodeLocation& a_where)
    : m_code(a_code < 0 ? a_code : -1), m_detail(new FXErrorPrivate)
{
    m_detail->m_productCode = a_productCode;
    m_detail->m_text = std::move(a_text);
    m_detail->m_locations.push_back(a_where);
}

// The full format lists places in the order they were pushed, starting with where the error arose.
// An object without detail gives empty text.
std::string CRoError::AsString(EErrorOutputFormat a_format) const
{
    if (!m_detail)
        return std::string();
    std::string text = m_detail->m_text;
    if (a_format == eErrorOutputFull) {
        for (const FXCodeLocation& where : m_detail->m_locations)
            text += " at " + where.function() + " (" + where.source() + ":" + std::to_string(where.line()) + ")";
    }
    return text;
}

CRoError& CRoError::Push(const FXCodeLocation& a_where)
{
    // Copies share the detail: pushing onto a success would give it one.
    if (m_detail)
        m_detail->m_locations.push_back(a_where);
    return *this;
}

// The new message goes in front: pushing "Cannot write" onto "no space" gives "Cannot write: no
// space". Copies sharing the detail see the change too.
CRoError& CRoError::Push(const FXCodeLocation& a_where, const std::string& a_message)
{
    if (m_detail) {
        m_detail->m_locations.push_back(a_where);
        m_detail->m_text = m_detail->m_text.empty() ? a_message : a_message + ": " + m_detail->m_text;
    }
    return *this;
}

namespace {

// Gives -17 for both 17 and -17, and -1 for 0, so a failure cannot look like success.
int errorCodeOf(int a_productCode) { return a_productCode > 0 ? -a_productCode : (a_productCode < 0 ? a_productCode : -1); }

} // namespace

// A code without a known text gives an error with empty text.
CRoError FXErrorUtil::ErrorMM(const FXCodeLocation& a_where, int a_code)
{
    const char* text = MMS2BaseError::getText(a_code);
    return CRoError(errorCodeOf(a_code), a_code, text ? text : std::string(), a_where);
}

CRoError FXErrorUtil::ErrorMM(const FXCodeLocation& a_where, int a_code, const char* a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    CRoError error = ErrorMMV(a_where, a_code, a_format, args);
    va_end(args);
    return error;
}

// The caller keeps ownership of a_args and must call va_end, but must not read further arguments
// from it after this call.
CRoError FXErrorUtil::ErrorMMV(const FXCodeLocation& a_where, int a_code, const char* a_format, va_list a_args)
{
    return CRoError(errorCodeOf(a_code), a_code, formatText(a_format, a_args), a_where);
}

// Stores the negated errno, 28 as -28, and a product code of 0; an errno of 0 or below becomes -1.
CRoError FXErrorUtil::ErrorOS(const FXCodeLocation& a_where, int a_errno, const std::string& a_text)
{
    return CRoError(a_errno > 0 ? -a_errno : -1, 0, a_text, a_where);
}

KxException::KxException(std::string a_function, std::string a_message, std::string a_file, int a_line, int a_code)
    : m_function(std::move(a_function)), m_message(std::move(a_message)), m_file(std::move(a_file)),
      m_line(a_line), m_code(a_code)
{
    // Done last because formatError() reads the members set above.
    m_formatted = formatError();
}

std::string KxException::formatError() const
{
    return m_function + ": " + m_message + " [" + std::to_string(m_code) + "] (" + m_file + ":" +
           std::to_string(m_line) + ")";
}
