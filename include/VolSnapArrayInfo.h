#pragma once

// What a vendor snapshot engine plug-in sees of an array-inventory request.
// Plug-ins call through the virtual table: never reorder.
//
// List operations hand out a new array of new element objects with its
// count; the plug-in gives both back to the matching delete operation
// before it returns. Look-ups hand out one new object the plug-in owns.
// Results: 0 done, 1 failed (see each operation).

#include <string>

#include "KxSnapExport.h"

namespace KXSO {

class ArrayInfo;
class StoragePoolInfo;
class ArrayVolumeInfo;
class LunInfo;
class MagPathInfo;
class SnapInfo;

class KXSNAP_API VolSnapArrayInfo {
public:
    virtual int getArrayList(ArrayInfo*** a_pppList, int* a_pnCount) = 0;
    virtual int getStoragePoolList(StoragePoolInfo*** a_pppList, int* a_pnCount, int a_nClientId) = 0;
    virtual int getArrayVolumeList(ArrayVolumeInfo*** a_pppList, int* a_pnCount, int a_nClientId) = 0;
    virtual int getLunList(LunInfo*** a_pppList, int* a_pnCount, int a_nArrayVolumeId) = 0;
    virtual int getMagPathList(MagPathInfo*** a_pppList, int* a_pnCount) = 0;
    virtual int getSnapshotList(SnapInfo*** a_pppList, int* a_pnCount, int a_nArrayVolumeId) = 0;
    virtual int deleteArrayList(ArrayInfo** a_ppList, int a_nCount) = 0;
    virtual int deleteStoragePoolList(StoragePoolInfo** a_ppList, int a_nCount) = 0;
    virtual int deleteArrayVolumeList(ArrayVolumeInfo** a_ppList, int a_nCount) = 0;
    virtual int deleteLunList(LunInfo** a_ppList, int a_nCount) = 0;
    virtual int deleteMagPathList(MagPathInfo** a_ppList, int a_nCount) = 0;
    virtual int deleteSnapshotList(SnapInfo** a_ppList, int a_nCount) = 0;
    virtual int addArrayElements(const char* a_pszText1, const char* a_pszText2, int* a_pnId,
                                 const char* a_pszText3, const char* a_pszText4) = 0;
    virtual int addStoragePool(int a_nUnused, int a_nClientId, const char* a_pszName, int* a_pnId) = 0;
    virtual int addArrayVolume(int a_nVolumeId, int a_nClientId, std::string a_strName, std::string a_strPath,
                               long a_nTotalMB, long a_nUsedMB, std::string a_strUniqueId, int a_nFlags,
                               int a_nStoragePoolId, std::string a_strProperties) = 0;
    // Six buffers with their lengths: the array id of the array's control
    // host, the cluster's array id (tunnelling only), the address, the
    // login, the stored password, the host name. 1 when a value does not fit.
    virtual int getArrayCredentialsFromName(const char* a_pszArrayId, char* a_pszArrayIdOut, int a_nArrayIdLen,
                                            char* a_pszClusterId, int a_nClusterIdLen, char* a_pszAddress,
                                            int a_nAddressLen, char* a_pszLogin, int a_nLoginLen,
                                            char* a_pszPassword, int a_nPasswordLen, char* a_pszHostName,
                                            int a_nHostNameLen) = 0;
    virtual int setArrayAliases(const char* a_pszArrayId) = 0;
    virtual int addLun(int a_nLunId, int a_nArrayVolumeId, std::string a_strName, std::string a_strPath,
                       long a_nTotalBytes, long a_nUsedBytes, std::string a_strUniqueId, int a_nFlags,
                       std::string a_strReserved) = 0;
    virtual int getArrayVolumeInfo(ArrayVolumeInfo** a_ppInfo, int& a_nVolumeId, const std::string& a_strName,
                                   const std::string& a_strPath, int a_nClientId) = 0;
    virtual int getLunInfo(LunInfo** a_ppInfo, const std::string& a_strName, const std::string& a_strPath,
                           int a_nArrayVolumeId) = 0;
    virtual int getStoragePoolInfo(StoragePoolInfo** a_ppInfo, int& a_nPoolId, const std::string& a_strName,
                                   const int& a_nClientId) = 0;
    virtual int addStoragePoolInfo(int a_nUnused, int a_nClientId, const char* a_pszName, long a_nTotalMB,
                                   long a_nUsedMB, std::string a_strUniqueId, int a_nFlags,
                                   std::string a_strUnused, int* a_pnId, int a_nVolumeCount) = 0;

protected:
    // The engine owns the object for one plug-in call.
    ~VolSnapArrayInfo() = default;
};

} // namespace KXSO
