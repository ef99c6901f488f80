#pragma once

#include <iosfwd>
#include <list>
#include <string>

#include "KxSnapExport.h"
#include "SMVolumeInfo.h"

// The ASM layout of one ASM volume: which member disk belongs to which disk
// group, and the disk-level records of those disks in their own text form.
// It is stored as the text of the volume's type-2 metadata record.

// One member disk of an ASM disk group.
class KXSNAP_API ASMMetaDataElement {
public:
    int ASMOrigVolumeId = 0;     // the job's disk-group volume
    int AsmOsLvmVolumeId = 0;    // the member-disk volume that stands for the disk
    SMVolumeInfo AsmOsLvmVolInfo;
    std::string AsmDiskGroupName;
    std::string AsmDiskName;
    std::string AsmDevicePath;
    std::list<int> OsLvmMetaDataIdList;
    std::list<int> OsLvmSnapIdList;
    std::list<int> OsLvmVolSnapMapIdList;
};

// One disk-level record kept as its record text.
class KXSNAP_API OsLvmMetaDataElement {
public:
    int OsLvmMetaDataId = 0;
    std::string OsLvmMetaData;
};

// The whole layout.
class KXSNAP_API ASMMetaData {
public:
    std::list<ASMMetaDataElement> ASMMetaDataElementList;
    std::list<OsLvmMetaDataElement> OsLvmMetaDataElementList;   // SMMetaDataInfo texts
    std::list<OsLvmMetaDataElement> OsLvmSnapElementList;       // SMSnapInfo texts
    std::list<OsLvmMetaDataElement> OsLvmVolSnapMapElementList; // SMVolSnapMapInfo texts
};

// The writers write the stored bytes. A text value that holds a tag of one
// of the three readers would not read back: it is still written, and the
// stream's fail state says so.
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, const ASMMetaData& a_layout);
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, const ASMMetaDataElement& a_element);
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, const OsLvmMetaDataElement& a_element);

// The readers add to the lists and set the fields whose tags occur; each
// reads to the end of its input. A value left open leaves the stream bad.
KXSNAP_API std::istream& operator>>(std::istream& a_in, ASMMetaData& a_layout);
KXSNAP_API std::istream& operator>>(std::istream& a_in, ASMMetaDataElement& a_element);
KXSNAP_API std::istream& operator>>(std::istream& a_in, OsLvmMetaDataElement& a_element);

// The text with a line break after every closing (or self-closing) tag
// that is not already followed by one.
KXSNAP_API std::string convertMetaData(const std::string& a_text);
