/*
 * Turns a job record into text and back through its stream operators.
 */
#include "KXSnapClientAPIConverters.h"

#include <sstream>

#include "MMS2BaseError.h"
#include "SMVolSnapInfo.h"

bool KXSnapClientAPI_VolSnapInfoObjectToXMLStr(SMVolSnapInfo& a_record, std::string& a_text)
{
    std::ostringstream out;
    out << a_record;
    if (out.fail()) {
        // A value the text form cannot carry: no text rather than one cut short.
        a_text.clear();
        // The reason for the refusal is stored in the record that was being written.
        a_record.setErrorCode(MMS2BaseError::kRecordTextRefused);
        a_record.setErrorString(MMS2BaseError::getText(MMS2BaseError::kRecordTextRefused));
        return false;
    }
    a_text = out.str();
    return true;
}

void KXSnapClientAPI_VolSnapInfoXMLStrToObject(const std::string& a_text, SMVolSnapInfo& a_record)
{
    // Must precede the read, so that old values do not mix with those from the text.
    a_record.reset(1);
    std::istringstream in(a_text);
    in >> a_record;
}
