#pragma once

#include <cstdint>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

// Starts the parser library for the process on first use and leaves it
// running: terminating it around one parse would pull it from under a parse
// on another thread. Throws the library's XMLException when it cannot start;
// a later call tries again.
void KxXercesInitialise();

// The parser's wide text to and from UTF-8, the encoding of the files
// (they declare none, so XML reads them as UTF-8).
std::string KxXMLToNarrow(const XMLCh* a_text);
// The same into a_out, whose room is kept for the next text.
void KxXMLToNarrow(const XMLCh* a_text, std::string& a_out);
std::basic_string<XMLCh> KxNarrowToXML(const std::string& a_text);

// Whether a_text is UTF-8 made only of characters an XML 1.0 file can carry.
bool KxXMLCarries(const std::string& a_text);

// The C library's reading of a decimal text (leading blanks, a sign, digits
// up to the first other character, 0 without digits), clamped to the range.
int32_t KxDecimal(const std::string& a_text);
int64_t KxDecimal64(const std::string& a_text);
