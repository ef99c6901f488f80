#include "KXSnapClientAPIConverters.h"

#include <sstream>

#include "SMVolSnapInfo.h"

void KXSnapClientAPI_VolSnapInfoObjectToXMLStr(SMVolSnapInfo& a_record, std::string& a_text)
{
    std::ostringstream out;
    out << a_record;
    a_text = out.str();
}

void KXSnapClientAPI_VolSnapInfoXMLStrToObject(const std::string& a_text, SMVolSnapInfo& a_record)
{
    a_record.reset(1);
    std::istringstream in(a_text);
    in >> a_record;
}
