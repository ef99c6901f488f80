#pragma once

#include <string>

#include <xercesc/util/XMLException.hpp>

#include "KxSnapExport.h"

// Raised by the configuration XML handlers to end a parse at bad content;
// the parser reports it through the handler's fatalError.
class KXSNAP_API KxTrelvoXMLException : public XERCES_CPP_NAMESPACE::XMLException {
public:
    explicit KxTrelvoXMLException(const char* a_type);
    KxTrelvoXMLException(const KxTrelvoXMLException&) = default;
    KxTrelvoXMLException& operator=(const KxTrelvoXMLException&) = default;
    ~KxTrelvoXMLException() override;

    const XMLCh* getType() const override;

private:
    std::basic_string<XMLCh> m_type;
};
