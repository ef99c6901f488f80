#pragma once

#include <string>

#include "KxSnapExport.h"

class SMVolSnapInfo;

// The job record to and from its tagged text form (the names say XML; the
// text is the record text form). Writing replaces a_text; a record holding a
// value the text form cannot carry gives false, an empty a_text and the
// record's error set. Reading resets a_record first and keeps what the
// reader could take.
KXSNAP_API bool KXSnapClientAPI_VolSnapInfoObjectToXMLStr(SMVolSnapInfo& a_record, std::string& a_text);
KXSNAP_API void KXSnapClientAPI_VolSnapInfoXMLStrToObject(const std::string& a_text, SMVolSnapInfo& a_record);
