// The adapters' setters: each forwards its value to the element's setter of
// the same name; writing a looked-up field tells the inventory's index.
#include "KXSOArrayInfo.h"
#include "KXSOArrayVolumeInfo.h"
#include "KXSOLunInfo.h"
#include "KXSOStoragePoolInfo.h"

#include "SMVolSnapInfo2.h"
#include "engineinfo/InventoryIndex.h"

namespace {

// A null text is stored as an empty one.
std::string text(const char* a_pszValue) { return a_pszValue ? a_pszValue : ""; }

} // namespace

// Arrays have no look-up map in the index, so none of this adapter's setters has to report a
// change, not even those for the name and the client id.
void KXSOArrayInfo::setId(int a_nValue) { element().setId(a_nValue); }

void KXSOArrayInfo::setClientId(int a_nValue) { element().setClientId(a_nValue); }

void KXSOArrayInfo::setSoftState(int a_nValue) { element().setSoftState(a_nValue); }

void KXSOArrayInfo::setIsEnabled(int a_nValue) { element().setIsEnabled(a_nValue); }

void KXSOArrayInfo::setIsActive(int a_nValue) { element().setIsActive(a_nValue); }

void KXSOArrayInfo::setBrokenCode(int a_nValue) { element().setBrokenCode(a_nValue); }

void KXSOArrayInfo::setReasonCode(int a_nValue) { element().setReasonCode(a_nValue); }

void KXSOArrayInfo::setFlags(int a_nValue) { element().setFlags(a_nValue); }

// The number is passed on as given; neither this setter nor the one for free space compares the
// two or derives one from the other.
void KXSOArrayInfo::setTotalSpaceMB(long a_nValue) { element().setTotalSpaceMB(a_nValue); }

void KXSOArrayInfo::setFreeSpaceMB(long a_nValue) { element().setFreeSpaceMB(a_nValue); }

// A null name becomes an empty one here, so a plug-in can clear the field with either.
void KXSOArrayInfo::setArrayName(const char* a_pszValue) { element().setArrayName(text(a_pszValue)); }

void KXSOArrayInfo::setLoginName(const char* a_pszValue) { element().setLoginName(text(a_pszValue)); }

// The text is stored as it comes; no encryption or decryption takes place on this path.
void KXSOArrayInfo::setLoginPassword(const char* a_pszValue) { element().setLoginPassword(text(a_pszValue)); }

void KXSOArrayInfo::setUniqueId(const char* a_pszValue) { element().setUniqueId(text(a_pszValue)); }

void KXSOArrayInfo::setSerialNumber(const char* a_pszValue) { element().setSerialNumber(text(a_pszValue)); }

void KXSOArrayInfo::setProductOSVersion(const char* a_pszValue) { element().setProductOSVersion(text(a_pszValue)); }

void KXSOArrayInfo::setProductFirmwareVersion(const char* a_pszValue) { element().setProductFirmwareVersion(text(a_pszValue)); }

void KXSOArrayInfo::setProductModel(const char* a_pszValue) { element().setProductModel(text(a_pszValue)); }

void KXSOArrayInfo::setAdminConsole(const char* a_pszValue) { element().setAdminConsole(text(a_pszValue)); }

void KXSOArrayInfo::setProperties(const char* a_pszValue) { element().setProperties(text(a_pszValue)); }

void KXSOArrayInfo::setOrigTLId(int a_nValue) { element().setOrigTLId(a_nValue); }

void KXSOArrayInfo::setGUID(const char* a_pszValue) { element().setGUID(text(a_pszValue)); }

void KXSOArrayInfo::setReservedField1(int a_nValue) { element().setReservedField1(a_nValue); }

void KXSOArrayInfo::setReservedField2(int a_nValue) { element().setReservedField2(a_nValue); }

void KXSOArrayInfo::setReservedField3(int a_nValue) { element().setReservedField3(a_nValue); }

void KXSOArrayInfo::setReservedField4(int a_nValue) { element().setReservedField4(a_nValue); }

void KXSOArrayInfo::setReservedFieldStr(const char* a_pszValue) { element().setReservedFieldStr(text(a_pszValue)); }

// The pool's own id is not part of its key, which is made of name and client id, so the index
// stays valid.
void KXSOStoragePoolInfo::setId(int a_nValue) { element().setId(a_nValue); }

// The client id is half of the pool's key, so the index must be told of the change.
void KXSOStoragePoolInfo::setClientId(int a_nValue)
{
    element().setClientId(a_nValue);
    // Told after the write, so that an index built from here on reads the new value.
    keysChanged();
}

void KXSOStoragePoolInfo::setSoftState(int a_nValue) { element().setSoftState(a_nValue); }

void KXSOStoragePoolInfo::setIsEnabled(int a_nValue) { element().setIsEnabled(a_nValue); }

void KXSOStoragePoolInfo::setIsActive(int a_nValue) { element().setIsActive(a_nValue); }

void KXSOStoragePoolInfo::setBrokenCode(int a_nValue) { element().setBrokenCode(a_nValue); }

void KXSOStoragePoolInfo::setReasonCode(int a_nValue) { element().setReasonCode(a_nValue); }

void KXSOStoragePoolInfo::setFlags(int a_nValue) { element().setFlags(a_nValue); }

// Total, used and free space are independent fields; a caller that changes one has to set the
// others itself.
void KXSOStoragePoolInfo::setTotalSpaceMB(long a_nValue) { element().setTotalSpaceMB(a_nValue); }

void KXSOStoragePoolInfo::setUsedSpaceMB(long a_nValue) { element().setUsedSpaceMB(a_nValue); }

void KXSOStoragePoolInfo::setFreeSpaceMB(long a_nValue) { element().setFreeSpaceMB(a_nValue); }

void KXSOStoragePoolInfo::setVolumeCount(int a_nValue) { element().setVolumeCount(a_nValue); }

void KXSOStoragePoolInfo::setType(int a_nValue) { element().setType(a_nValue); }

// Renaming pool "p1" of client 3 to "p2" changes its key from "2:p10:#3" to "2:p20:#3". The list
// keeps its size, so without the notice a look-up of "p2" would miss and return -1.
void KXSOStoragePoolInfo::setName(const char* a_pszValue)
{
    element().setName(text(a_pszValue));
    keysChanged();
}

// Look-ups go by name and client id, not by this id, so no notice is needed.
void KXSOStoragePoolInfo::setUniqueId(const char* a_pszValue) { element().setUniqueId(text(a_pszValue)); }

void KXSOStoragePoolInfo::setProperties(const char* a_pszValue) { element().setProperties(text(a_pszValue)); }

void KXSOStoragePoolInfo::setOrigTLId(int a_nValue) { element().setOrigTLId(a_nValue); }

void KXSOStoragePoolInfo::setGUID(const char* a_pszValue) { element().setGUID(text(a_pszValue)); }

void KXSOStoragePoolInfo::setReservedField1(int a_nValue) { element().setReservedField1(a_nValue); }

void KXSOStoragePoolInfo::setReservedField2(int a_nValue) { element().setReservedField2(a_nValue); }

void KXSOStoragePoolInfo::setReservedField3(int a_nValue) { element().setReservedField3(a_nValue); }

void KXSOStoragePoolInfo::setReservedField4(int a_nValue) { element().setReservedField4(a_nValue); }

void KXSOStoragePoolInfo::setReservedFieldStr(const char* a_pszValue) { element().setReservedFieldStr(text(a_pszValue)); }

// LUN keys use the volume id stored in the LUN itself, so a new id here alters no key, and LUNs
// that carry the old id are not updated.
void KXSOArrayVolumeInfo::setId(int a_nValue) { element().setId(a_nValue); }

// A volume's key holds its name, path and client id; this setter and those for name and path are
// the three that must report.
void KXSOArrayVolumeInfo::setClientId(int a_nValue)
{
    element().setClientId(a_nValue);
    keysChanged();
}

// The owning pool is not part of the volume's key, so moving a volume to another pool leaves the
// index as it is.
void KXSOArrayVolumeInfo::setStoragePoolId(int a_nValue) { element().setStoragePoolId(a_nValue); }

void KXSOArrayVolumeInfo::setSoftState(int a_nValue) { element().setSoftState(a_nValue); }

void KXSOArrayVolumeInfo::setIsEnabled(int a_nValue) { element().setIsEnabled(a_nValue); }

void KXSOArrayVolumeInfo::setIsActive(int a_nValue) { element().setIsActive(a_nValue); }

void KXSOArrayVolumeInfo::setBrokenCode(int a_nValue) { element().setBrokenCode(a_nValue); }

void KXSOArrayVolumeInfo::setReasonCode(int a_nValue) { element().setReasonCode(a_nValue); }

void KXSOArrayVolumeInfo::setFlags(int a_nValue) { element().setFlags(a_nValue); }

void KXSOArrayVolumeInfo::setTotalSpaceMB(long a_nValue) { element().setTotalSpaceMB(a_nValue); }

void KXSOArrayVolumeInfo::setUsedSpaceMB(long a_nValue) { element().setUsedSpaceMB(a_nValue); }

void KXSOArrayVolumeInfo::setFreeSpaceMB(long a_nValue) { element().setFreeSpaceMB(a_nValue); }

// Setting name, path and client id one after another costs a single rebuild, since each notice
// only marks the index stale and the next look-up does the work.
void KXSOArrayVolumeInfo::setName(const char* a_pszValue)
{
    element().setName(text(a_pszValue));
    keysChanged();
}

// Volumes with equal names and client ids are told apart by path alone. A null path is stored as
// empty and matches look-ups with an empty path.
void KXSOArrayVolumeInfo::setPath(const char* a_pszValue)
{
    element().setPath(text(a_pszValue));
    keysChanged();
}

void KXSOArrayVolumeInfo::setUniqueId(const char* a_pszValue) { element().setUniqueId(text(a_pszValue)); }

void KXSOArrayVolumeInfo::setProperties(const char* a_pszValue) { element().setProperties(text(a_pszValue)); }

void KXSOArrayVolumeInfo::setOrigTLId(int a_nValue) { element().setOrigTLId(a_nValue); }

void KXSOArrayVolumeInfo::setGUID(const char* a_pszValue) { element().setGUID(text(a_pszValue)); }

void KXSOArrayVolumeInfo::setReservedField1(int a_nValue) { element().setReservedField1(a_nValue); }

void KXSOArrayVolumeInfo::setReservedField2(int a_nValue) { element().setReservedField2(a_nValue); }

void KXSOArrayVolumeInfo::setReservedField3(int a_nValue) { element().setReservedField3(a_nValue); }

void KXSOArrayVolumeInfo::setReservedField4(int a_nValue) { element().setReservedField4(a_nValue); }

void KXSOArrayVolumeInfo::setReservedFieldStr(const char* a_pszValue) { element().setReservedFieldStr(text(a_pszValue)); }

// The LUN's own id is not looked up by the index; the id in its key is that of the array volume.
void KXSOLunInfo::setId(int a_nValue) { element().setId(a_nValue); }

// Takes the place that the client id has in pool and volume keys: the same name and path under
// volumes 4 and 5 are two different LUNs to the index.
void KXSOLunInfo::setArrayVolumeId(int a_nValue)
{
    element().setArrayVolumeId(a_nValue);
    keysChanged();
}

void KXSOLunInfo::setSoftState(int a_nValue) { element().setSoftState(a_nValue); }

void KXSOLunInfo::setIsEnabled(int a_nValue) { element().setIsEnabled(a_nValue); }

void KXSOLunInfo::setIsActive(int a_nValue) { element().setIsActive(a_nValue); }

void KXSOLunInfo::setBrokenCode(int a_nValue) { element().setBrokenCode(a_nValue); }

void KXSOLunInfo::setReasonCode(int a_nValue) { element().setReasonCode(a_nValue); }

void KXSOLunInfo::setFlags(int a_nValue) { element().setFlags(a_nValue); }

// Sizes here are in bytes, where the pool and volume setters take megabytes; nothing is converted
// on the way.
void KXSOLunInfo::setTotalSpaceBytes(long a_nValue) { element().setTotalSpaceBytes(a_nValue); }

void KXSOLunInfo::setUsedSpaceBytes(long a_nValue) { element().setUsedSpaceBytes(a_nValue); }

void KXSOLunInfo::setFreeSpaceBytes(long a_nValue) { element().setFreeSpaceBytes(a_nValue); }

// When the new name equals that of an earlier LUN with the same path and volume id, look-ups
// return the earlier one, because the index keeps the first position of a key.
void KXSOLunInfo::setName(const char* a_pszValue)
{
    element().setName(text(a_pszValue));
    keysChanged();
}

// Not a key field: LUNs that differ in type alone share one key.
void KXSOLunInfo::setType(int a_nValue) { element().setType(a_nValue); }

// Path, name and array volume id form the LUN's key. A setter added for any further key field
// would need the same notice.
void KXSOLunInfo::setPath(const char* a_pszValue)
{
    element().setPath(text(a_pszValue));
    keysChanged();
}

// Description, unique id, properties and the fields below are outside the key, so they can be
// written between look-ups without causing a rebuild.
void KXSOLunInfo::setDescription(const char* a_pszValue) { element().setDescription(text(a_pszValue)); }

void KXSOLunInfo::setUniqueId(const char* a_pszValue) { element().setUniqueId(text(a_pszValue)); }

void KXSOLunInfo::setProperties(const char* a_pszValue) { element().setProperties(text(a_pszValue)); }

void KXSOLunInfo::setOrigTLId(int a_nValue) { element().setOrigTLId(a_nValue); }

void KXSOLunInfo::setGUID(const char* a_pszValue) { element().setGUID(text(a_pszValue)); }

void KXSOLunInfo::setReservedField1(int a_nValue) { element().setReservedField1(a_nValue); }

void KXSOLunInfo::setReservedField2(int a_nValue) { element().setReservedField2(a_nValue); }

void KXSOLunInfo::setReservedField3(int a_nValue) { element().setReservedField3(a_nValue); }

void KXSOLunInfo::setReservedField4(int a_nValue) { element().setReservedField4(a_nValue); }

void KXSOLunInfo::setReservedFieldStr(const char* a_pszValue) { element().setReservedFieldStr(text(a_pszValue)); }
