/*
 * Orders paths by length and splits text at delimiter characters.
 */
#include <string>

#include "KXSOUtil.h"
#include "KXSnapUNIXTypes.h"

bool CmpPathByLength::operator()(const MountInfo& a_left, const MountInfo& a_right) const
{
    return (*this)(a_left.Path, a_right.Path);
}

bool CmpPathByLength::operator()(const std::string& a_left, const std::string& a_right) const
{
    // Both comparisons are strict, so equal lengths count as equivalent, which std::sort requires.
    if (m_order == SORT_LONGEST_FIRST)
        return a_left.size() > a_right.size();
    return a_left.size() < a_right.size();
}

void Tokenize(const std::string& a_text, std::vector<std::string>& a_tokens, const std::string& a_delimiters)
{
    std::string::size_type start = a_text.find_first_not_of(a_delimiters, 0);
    std::string::size_type end = a_text.find_first_of(a_delimiters, start);
    // Runs of delimiters give no empty tokens: "a,,b" yields "a" and "b". After the last token end
    // is npos, which makes start npos too.
    while (start != std::string::npos) {
        a_tokens.push_back(a_text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = a_text.find_first_not_of(a_delimiters, end);
        end = a_text.find_first_of(a_delimiters, start);
    }
}

std::string operator+(const std::string& a_text, int a_number) { return a_text + std::to_string(a_number); }
