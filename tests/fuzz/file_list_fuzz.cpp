// The file-revert list: a list that reads writes back to text that reads
// as the same list. The input is also cut into the paths a caller hands the
// writer: a list the writer takes reads back as itself.

#include <list>

#include "FileInfo_t.h"
#include "FuzzCheck.h"

namespace {

void writesList(const std::string& a_text)
{
    std::list<FileInfo_t> files;
    int status = -1;
    for (std::string& path : fuzzFields(a_text, 3))
        files.push_back({std::move(path), status++});
    std::string text;
    if (convertFileInfoListToString(files, text) != 0)
        return;
    std::list<FileInfo_t> back;
    fuzzCheck(convertFileInfoStringToList(text, back) == 0, "a written list reads");
    fuzzCheck(back.size() == files.size(), "a written list reads back as many files");
    auto file = files.begin();
    for (const FileInfo_t& got : back) {
        fuzzSame(file->m_path, got.m_path, "a given path reads back");
        fuzzCheck(file->m_nStatus == got.m_nStatus, "a given status reads back");
        ++file;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    writesList(fuzzText(a_data, a_size));
    std::list<FileInfo_t> files;
    convertFileInfoStringToList(fuzzText(a_data, a_size), files);
    std::string text;
    if (convertFileInfoListToString(files, text) != 0)
        return 0;
    std::list<FileInfo_t> back;
    fuzzCheck(convertFileInfoStringToList(text, back) == 0 || files.empty(), "a written list reads");
    fuzzCheck(back.size() == files.size(), "a written list reads back as many files");
    auto file = files.begin();
    for (const FileInfo_t& got : back) {
        fuzzSame(file->m_path, got.m_path, "a path reads back");
        fuzzCheck(file->m_nStatus == got.m_nStatus, "a status reads back");
        ++file;
    }
    return 0;
}
