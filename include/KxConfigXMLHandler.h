#pragma once

#include <cstddef>
#include <string>

#include <xercesc/sax2/DefaultHandler.hpp>

#include "KxSnapExport.h"

// The common reader of the local configuration XML files: a root element,
// "row" elements under it and one element per field under each row. The
// three file kinds derive from it and say how a row and its fields look.
// One handler serves one parse.
class KXSNAP_API KxConfigXMLHandler : public XERCES_CPP_NAMESPACE::DefaultHandler {
public:
    ~KxConfigXMLHandler() override;

    void characters(const XMLCh* const a_chars, const XMLSize_t a_length) override;
    void endElement(const XMLCh* const a_uri, const XMLCh* const a_localname, const XMLCh* const a_qname) override;
    void startElement(const XMLCh* const a_uri, const XMLCh* const a_localname, const XMLCh* const a_qname,
                      const XERCES_CPP_NAMESPACE::Attributes& a_attrs) override;
    void skippedEntity(const XMLCh* const a_name) override;
    void fatalError(const XERCES_CPP_NAMESPACE::SAXParseException& a_exc) override;

    // Parses a_file into the handler's rows. False, with the parser's
    // message and line in a_errorText, when the file is missing, unreadable,
    // not well-formed or holds an element that does not belong there; rows
    // completed before the error stay in the handler.
    bool ParseXML(const std::string& a_file, std::string& a_errorText);

    // Sets the current field of the current row from its whole text so far.
    void AddElement(const std::string& a_text);

    // Rows dropped because an earlier row had the same key: a file with any
    // was not read whole.
    size_t RepeatedRows() const { return m_repeatedRows; }

protected:
    KxConfigXMLHandler() = default;

    virtual void startRow() = 0;
    // False when the row has no field of that name.
    virtual bool setField(const std::string& a_element, const std::string& a_text) = 0;
    virtual void endRow() = 0;

    int m_depth = 0;
    std::string m_currentElement;
    std::string m_errorText;
    size_t m_repeatedRows = 0;

private:
    void refuseElement(const std::string& a_name);

    std::basic_string<XMLCh> m_elementText;
    std::string m_narrowText;  // the field's text as set, its room kept for the next
    bool m_failed = false;
};

// Helpers for code that reads element attributes. The value comes back as
// narrow text that the caller releases with XMLString::release; null when
// there is no such attribute.
KXSNAP_API char* GetAttrVal(const XERCES_CPP_NAMESPACE::Attributes& a_attrs, const char* a_name);
KXSNAP_API void PrintAttrs(const XERCES_CPP_NAMESPACE::Attributes& a_attrs);
