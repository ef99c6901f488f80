/*
 * Reads a local XML file into rows of named fields with the Xerces SAX2 parser. ParseXML opens the
 * path as a state file, starts the library, and hands the open descriptor and this handler to a
 * reader. The parser then calls back into startElement, characters and endElement, which share
 * m_depth: the root is level 1, rows are level 2 and fields are level 3. A row passes through
 * startRow, setField for its non-empty fields, and endRow. Failures collect in m_failed and
 * m_errorText, which ParseXML turns into its result.
 */
#include "KxConfigXMLHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLExceptMsgs.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "EvDebug.h"
#include "KxTrelvoXMLException.h"
#include "localconfig/XercesSupport.h"
#include "platform/paths/StateFile.h"

XERCES_CPP_NAMESPACE_USE

namespace {

const char kExceptionType[] = "KxTrelvoXMLException";
const char kPublicId[] = "KxTrelvoConfig";
// Far above any real configuration file, far below what hurts the process.
const XMLSize_t kEntityExpansionLimit = 10000;

std::string messageOf(const XMLCh* a_message)
{
    return a_message ? KxXMLToNarrow(a_message) : std::string();
}

// The bytes of a file the caller opened and keeps open.
class OpenFileStream : public BinInputStream {
public:
    // Both arguments are borrowed: the descriptor must stay open and the name must stay alive as
    // long as the stream. The name serves only the read error.
    OpenFileStream(int a_fd, const XMLCh* a_name) : m_fd(a_fd), m_name(a_name) {}
    XMLFilePos curPos() const override { return m_position; }
    // A count of 0 is how the parser learns of the end of the input. A read broken off by a signal
    // is repeated.
    XMLSize_t readBytes(XMLByte* const a_fill, const XMLSize_t a_room) override
    {
        ssize_t got;
        do
            got = ::read(m_fd, a_fill, a_room);
        while (got < 0 && errno == EINTR);
        // A failed read has to be raised, since the returned count is unsigned and 0 would look
        // like the end of the file.
        if (got < 0)
            ThrowXMLwithMemMgr1(XMLPlatformUtilsException, XMLExcepts::File_CouldNotReadFromFile, m_name,
                                XMLPlatformUtils::fgMemoryManager);
        m_position += static_cast<XMLFilePos>(got);
        return static_cast<XMLSize_t>(got);
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    int m_fd;
    const XMLCh* m_name;
    XMLFilePos m_position = 0;
};

// A file opened as a state file (StateFile.h), named by its path.
class OpenFileSource : public InputSource {
public:
    OpenFileSource(int a_fd, const XMLCh* a_path) : InputSource(a_path), m_fd(a_fd) {}
    // The caller owns the stream, but deleting it does not close the descriptor. The name points
    // into this source, so the source must outlive the stream.
    BinInputStream* makeStream() const override
    {
        return new (getMemoryManager()) OpenFileStream(m_fd, getSystemId());
    }

private:
    int m_fd;
};

} // namespace

// A null type is stored as an empty text, so getType has a string to return in both cases.
KxTrelvoXMLException::KxTrelvoXMLException(const char* a_type)
    : m_type(KxNarrowToXML(a_type ? a_type : ""))
{
}

KxTrelvoXMLException::~KxTrelvoXMLException() = default;

const XMLCh* KxTrelvoXMLException::getType() const { return m_type.c_str(); }

KxConfigXMLHandler::~KxConfigXMLHandler() = default;

// In <a><row><x>5</x></row></a> the levels are a=1, row=2 and x=3. The root may have any name, and
// elements below level 3 only change the count.
void KxConfigXMLHandler::startElement(const XMLCh* const, const XMLCh* const a_localname, const XMLCh* const,
                                      const Attributes&)
{
    ++m_depth;
    if (m_depth == 2) {
        std::string name = KxXMLToNarrow(a_localname);
        // refuseElement throws, so startRow is not reached for a foreign name. The comparison is
        // case-sensitive.
        if (name != "row")
            refuseElement(name);
        startRow();
    } else if (m_depth == 3) {
        KxXMLToNarrow(a_localname, m_currentElement);
        m_elementText.clear();
    }
}

void KxConfigXMLHandler::characters(const XMLCh* const a_chars, const XMLSize_t a_length)
{
    // Drops the indentation between rows and fields, and the text of elements nested in a field:
    // <x>ab<y>cd</y>ef</x> gives x the text "abef".
    if (m_depth != 3)
        return;
    // A field may come in many pieces; it is converted once, at its end.
    m_elementText.append(a_chars, a_length);
}

// A false from setField means that the name is not accepted, which ends the parse through
// refuseElement.
void KxConfigXMLHandler::AddElement(const std::string& a_text)
{
    if (!setField(m_currentElement, a_text))
        refuseElement(m_currentElement);
}

void KxConfigXMLHandler::endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const)
{
    // The level is lowered only at the end, so m_depth here is still that of the closing element.
    // An empty field never reaches setField and counts the same as an absent one.
    if (m_depth == 3 && !m_elementText.empty()) {
        KxXMLToNarrow(m_elementText.c_str(), m_narrowText);
        m_elementText.clear();
        AddElement(m_narrowText);
    }
    if (m_depth == 2)
        endRow();
    --m_depth;
}

void KxConfigXMLHandler::skippedEntity(const XMLCh* const) {}

// Records the error and returns without throwing, so the parse may end normally; m_failed is what
// makes ParseXML answer false.
void KxConfigXMLHandler::fatalError(const SAXParseException& a_exc)
{
    m_failed = true;
    char line[32];
    // The longest 64-bit number has 20 digits; with the blank, the newline and the final zero that
    // makes 23 of the 32 bytes.
    std::snprintf(line, sizeof(line), " %" PRIu64 "\n", static_cast<uint64_t>(a_exc.getLineNumber()));
    m_errorText += "Fatal Error: " + messageOf(a_exc.getMessage()) + "at line: " + line;
}

// Never returns. The flag and the text are set before the throw, so the failure stands however the
// exception is caught on its way out.
void KxConfigXMLHandler::refuseElement(const std::string& a_name)
{
    m_failed = true;
    m_errorText += " invalid element <" + a_name + ">.";
    throw KxTrelvoXMLException(kExceptionType);
}

bool KxConfigXMLHandler::ParseXML(const std::string& a_file, std::string& a_errorText)
{
    // Read as a state file: nothing but a regular file of root or ours, in
    // a folder no other user can write, so a FIFO or a device never holds
    // the parse.
    StateFile file;
    std::string why;
    // Comes before the library starts, so a file that cannot be opened is reported without it.
    if (openStateFile(a_file, O_RDONLY, 0, file, why) != 0) {
        a_errorText = m_errorText + "Exception message is: \n" + why;
        return false;
    }
    try {
        KxXercesInitialise();
    } catch (const XMLException& exc) {
        // KxXMLToNarrow converts well-formed UTF-16 by itself, so the message can be read although
        // the library did not start.
        a_errorText = m_errorText + "Error during initialization! :\n" + "Exception message is: \n" +
                      messageOf(exc.getMessage());
        return false;
    }

    try {
        std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager));
        reader->setFeature(XMLUni::fgSAX2CoreValidation, true);
        // Validate only against a grammar the file brings: without one every
        // element would raise an error nobody reads.
        reader->setFeature(XMLUni::fgXercesDynamic, true);
        // The callbacks work with local names, which SAX2 promises only with namespace processing
        // on.
        reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
        // The files are plain data: nothing in them may pull in other files
        // or blow up through entity expansion.
        reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
        reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
        SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        // The reader keeps only a pointer, so the security manager must live until the parse is
        // over.
        reader->setProperty(XMLUni::fgXercesSecurityManager, &security);
        reader->setContentHandler(this);
        reader->setErrorHandler(this);

        std::basic_string<XMLCh> path = KxNarrowToXML(a_file);
        std::basic_string<XMLCh> publicId = KxNarrowToXML(kPublicId);
        // The bytes come from the descriptor that openStateFile accepted; the path only names the
        // source, so a file renamed meanwhile is not picked up.
        OpenFileSource source(file.fd.get(), path.c_str());
        source.setPublicId(publicId.c_str());
        reader->parse(source);
    } catch (const OutOfMemoryException&) {
        a_errorText = m_errorText + "Unexpected Exception \n";
        return false;
    } catch (const XMLException& exc) {
        a_errorText = m_errorText + "Exception message is: \n" + messageOf(exc.getMessage());
        return false;
    } catch (const SAXParseException& exc) {
        a_errorText = m_errorText + "Exception message is: \n" + messageOf(exc.getMessage());
        return false;
    } catch (...) {
        // Other exceptions from the row hooks, such as std::bad_alloc, end here as a plain
        // failure.
        a_errorText = m_errorText + "Unexpected Exception \n";
        return false;
    }
    a_errorText = m_errorText;
    return !m_failed;
}

// Matches the local name in UTF-8, from the last attribute to the first; null means not found. The
// result is in the local code page, and the caller must give it back with XMLString::release.
char* GetAttrVal(const Attributes& a_attrs, const char* a_name)
{
    std::string wanted = a_name ? a_name : "";
    for (XMLSize_t i = a_attrs.getLength(); i > 0; --i) {
        if (KxXMLToNarrow(a_attrs.getLocalName(i - 1)) == wanted)
            return XMLString::transcode(a_attrs.getValue(i - 1));
    }
    return nullptr;
}

void PrintAttrs(const Attributes& a_attrs)
{
    EvDebug log;
    for (XMLSize_t i = a_attrs.getLength(); i > 0; --i) {
        std::string text = "ElementName [" + KxXMLToNarrow(a_attrs.getLocalName(i - 1)) + "] Val [" +
                           KxXMLToNarrow(a_attrs.getValue(i - 1)) + "]";
        // The text goes through "%s" so that a percent sign in a value is not taken as a format.
        log.DebugLvl("PrintAttrs", 1, "%s", text.c_str());
    }
}
