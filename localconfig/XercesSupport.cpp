/*
 * Starts Xerces once per process, converts between its UTF-16 and the UTF-8 of the files, and
 * reads decimal numbers. Both conversions first run code of their own and turn to the library's
 * transcoder only for malformed text, so only that path needs the library started. nextCodePoint
 * decodes UTF-8 for both fromUtf8 and KxXMLCarries, which add their own limits on the code points.
 */
#include "localconfig/XercesSupport.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

XERCES_CPP_NAMESPACE_USE

void KxXercesInitialise()
{
    static std::mutex s_mutex;
    static bool s_ready = false;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_ready)
        return;
    XMLPlatformUtils::Initialize();
    // Not reached when Initialize throws, so the flag stays false and the lock is released.
    s_ready = true;
}

namespace {

// UTF-16 to UTF-8 without a transcoder; false on a lone surrogate, which is
// left to the library's transcoder as before.
bool toUtf8(const XMLCh* a_text, std::string& a_out)
{
    for (const XMLCh* p = a_text; *p; ++p) {
        unsigned long c = *p;
        if (c >= 0xD800 && c <= 0xDFFF) {
            // Looking at p[1] stays within the text: after the last unit it is the closing zero,
            // which lies below 0xDC00 and is refused.
            if (c > 0xDBFF || p[1] < 0xDC00 || p[1] > 0xDFFF)
                return false;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned long>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            a_out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the upper bits 3 go into the lead byte, the lower six, 0x29,
            // into the next.
            a_out += static_cast<char>(0xC0 | (c >> 6));
            a_out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            a_out += static_cast<char>(0xE0 | (c >> 12));
            a_out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            a_out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            a_out += static_cast<char>(0xF0 | (c >> 18));
            a_out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            a_out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            a_out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// UTF-8 to UTF-16 without a transcoder; false on anything but well-formed
// UTF-8 (overlong forms, surrogates, beyond U+10FFFF), which is left to the
// library's transcoder as before.
// Decodes the sequence at a_p into a_c and moves a_p past it; false on a
// malformed or overlong sequence.
bool nextCodePoint(const unsigned char*& a_p, const unsigned char* a_end, unsigned long& a_c)
{
    // Needs a_p below a_end. On failure neither a_p nor a_c has changed.
    unsigned long c = *a_p;
    const int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // A stray continuation byte gives -1. A sequence cut short fails too: E2 82 at the end leaves
    // 2 bytes where 3 are needed.
    if (more < 0 || a_end - a_p <= more)
        return false;
    // Keeps the payload of the lead byte: masks 0x1F, 0x0F and 0x07 for one, two and three further
    // bytes. E2 82 AC thus yields 2, then 0x82, then 0x20AC.
    if (more > 0)
        c &= 0x3F >> more;
    for (int i = 1; i <= more; ++i) {
        if ((a_p[i] & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (a_p[i] & 0x3F);
    }
    static const unsigned long kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 that two bytes must at least carry, and is refused as
    // overlong.
    if (c < kSmallest[more])
        return false;
    a_c = c;
    a_p += more + 1;
    return true;
}

bool fromUtf8(const std::string& a_text, std::basic_string<XMLCh>& a_out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(a_text.data());
    const auto* end = p + a_text.size();
    while (p < end) {
        unsigned long c = 0;
        // nextCodePoint lets ED A0 80 (0xD800) and F4 90 80 80 (0x110000) through, so these limits
        // are checked here.
        if (!nextCodePoint(p, end, c) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        if (c >= 0x10000) {
            a_out += static_cast<XMLCh>(0xD800 + ((c - 0x10000) >> 10));
            a_out += static_cast<XMLCh>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            a_out += static_cast<XMLCh>(c);
        }
    }
    return true;
}

} // namespace

std::string KxXMLToNarrow(const XMLCh* a_text)
{
    std::string out;
    KxXMLToNarrow(a_text, out);
    return out;
}

void KxXMLToNarrow(const XMLCh* a_text, std::string& a_out)
{
    a_out.clear();
    if (!a_text || !*a_text)
        return;
    if (toUtf8(a_text, a_out))
        return;
    TranscodeToStr narrow(a_text, "UTF-8");
    // Replaces whatever toUtf8 had already appended before it gave up.
    a_out.assign(reinterpret_cast<const char*>(narrow.str()), narrow.length());
}

std::basic_string<XMLCh> KxNarrowToXML(const std::string& a_text)
{
    if (a_text.empty())
        return std::basic_string<XMLCh>();
    std::basic_string<XMLCh> out;
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes become two units), so the
    // loop does not reallocate.
    out.reserve(a_text.size());
    if (fromUtf8(a_text, out))
        return out;
    TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(a_text.data()), a_text.size(), "UTF-8");
    return std::basic_string<XMLCh>(wide.str(), wide.length());
}

// Has no fallback to the transcoder: malformed UTF-8 is simply a no. An embedded zero is refused,
// and an empty text passes.
bool KxXMLCarries(const std::string& a_text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(a_text.data());
    const auto* end = p + a_text.size();
    while (p < end) {
        unsigned long c = 0;
        if (!nextCodePoint(p, end, c))
            return false;
        bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                       (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed)
            return false;
    }
    return true;
}

int64_t KxDecimal64(const std::string& a_text)
{
    errno = 0;
    // On overflow strtoll itself returns the nearest 64-bit limit, which does the clamping here.
    long long value = std::strtoll(a_text.c_str(), nullptr, 10);
    return static_cast<int64_t>(value);
}

int32_t KxDecimal(const std::string& a_text)
{
    // Reading in 64 bits first keeps the true size visible: "3000000000" becomes 2147483647
    // instead of wrapping.
    int64_t value = KxDecimal64(a_text);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}
