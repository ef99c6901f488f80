/*
 * Gives a plug-in one object through which it lists, finds and adds the arrays, storage pools,
 * volumes, LUNs and snapshots of an inventory request. The get...List methods hand out arrays of
 * interface pointers, which go back to the delete...List method of the same kind. The add methods
 * take plain values, and the get...Info methods find a single element by its name and related
 * keys. All of them work for the one request given to the constructor.
 */
#pragma once

#include <memory>
#include <string>

#include "KxSnapExport.h"
#include "VolSnapArrayInfo.h"

class InventoryIndex;
class SMVolSnapInfo2;

// The plug-in's view of an array-inventory request, built by the engine for
// one plug-in call over a request it neither copies nor owns. Look-ups by
// name go through an index of the request's lists kept for the object's life.
class KXSNAP_API KXSOVolSnapArrayInfo final : public KXSO::VolSnapArrayInfo {
public:
    explicit KXSOVolSnapArrayInfo(SMVolSnapInfo2& a_request);
    ~KXSOVolSnapArrayInfo();
    KXSOVolSnapArrayInfo(const KXSOVolSnapArrayInfo&) = delete;
    KXSOVolSnapArrayInfo& operator=(const KXSOVolSnapArrayInfo&) = delete;

    // The array of pointers and its length come back through the two arguments. Keep the count:
    // deleteArrayList needs it again, as a bare pointer array does not carry its size.
    int getArrayList(KXSO::ArrayInfo*** a_pppList, int* a_pnCount) override;
    int getStoragePoolList(KXSO::StoragePoolInfo*** a_pppList, int* a_pnCount, int a_nClientId) override;
    int getArrayVolumeList(KXSO::ArrayVolumeInfo*** a_pppList, int* a_pnCount, int a_nClientId) override;
    int getLunList(KXSO::LunInfo*** a_pppList, int* a_pnCount, int a_nArrayVolumeId) override;
    int getMagPathList(KXSO::MagPathInfo*** a_pppList, int* a_pnCount) override;
    int getSnapshotList(KXSO::SnapInfo*** a_pppList, int* a_pnCount, int a_nArrayVolumeId) override;
    int deleteArrayList(KXSO::ArrayInfo** a_ppList, int a_nCount) override;
    int deleteStoragePoolList(KXSO::StoragePoolInfo** a_ppList, int a_nCount) override;
    int deleteArrayVolumeList(KXSO::ArrayVolumeInfo** a_ppList, int a_nCount) override;
    int deleteLunList(KXSO::LunInfo** a_ppList, int a_nCount) override;
    int deleteMagPathList(KXSO::MagPathInfo** a_ppList, int a_nCount) override;
    int deleteSnapshotList(KXSO::SnapInfo** a_ppList, int a_nCount) override;
    int addArrayElements(const char* a_pszText1, const char* a_pszText2, int* a_pnId, const char* a_pszText3,
                         const char* a_pszText4) override;
    int addStoragePool(int a_nUnused, int a_nClientId, const char* a_pszName, int* a_pnId) override;
    int addArrayVolume(int a_nVolumeId, int a_nClientId, std::string a_strName, std::string a_strPath,
                       long a_nTotalMB, long a_nUsedMB, std::string a_strUniqueId, int a_nFlags,
                       int a_nStoragePoolId, std::string a_strProperties) override;
    // Each of the six output buffers is followed by its own length. All are plain char* and int,
    // so a swapped pair still compiles; keep buffer and length together when editing a call.
    int getArrayCredentialsFromName(const char* a_pszArrayId, char* a_pszArrayIdOut, int a_nArrayIdLen,
                                    char* a_pszClusterId, int a_nClusterIdLen, char* a_pszAddress, int a_nAddressLen,
                                    char* a_pszLogin, int a_nLoginLen, char* a_pszPassword, int a_nPasswordLen,
                                    char* a_pszHostName, int a_nHostNameLen) override;
    int setArrayAliases(const char* a_pszArrayId) override;
    // Sizes are named in bytes here but in MB in addArrayVolume: 10 MB is 10485760 here and 10
    // there.
    int addLun(int a_nLunId, int a_nArrayVolumeId, std::string a_strName, std::string a_strPath, long a_nTotalBytes,
               long a_nUsedBytes, std::string a_strUniqueId, int a_nFlags, std::string a_strReserved) override;
    // The id is a non-const reference, so the caller has to pass a variable, and it may hold
    // another value afterwards.
    int getArrayVolumeInfo(KXSO::ArrayVolumeInfo** a_ppInfo, int& a_nVolumeId, const std::string& a_strName,
                           const std::string& a_strPath, int a_nClientId) override;
    int getLunInfo(KXSO::LunInfo** a_ppInfo, const std::string& a_strName, const std::string& a_strPath,
                   int a_nArrayVolumeId) override;
    int getStoragePoolInfo(KXSO::StoragePoolInfo** a_ppInfo, int& a_nPoolId, const std::string& a_strName,
                           const int& a_nClientId) override;
    int addStoragePoolInfo(int a_nUnused, int a_nClientId, const char* a_pszName, long a_nTotalMB, long a_nUsedMB,
                           std::string a_strUniqueId, int a_nFlags, std::string a_strUnused, int* a_pnId,
                           int a_nVolumeCount) override;

private:
    // A reference cannot be pointed at another request later, so each request needs its own
    // object, and the request must live longer than it.
    SMVolSnapInfo2& m_request;
    // Shared ownership lets an element view such as KXSOStoragePoolInfo hold the same index; it
    // prolongs the life of the index only, not that of the request.
    std::shared_ptr<InventoryIndex> m_pIndex;
};
