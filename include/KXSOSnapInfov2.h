#pragma once

#include <cstdarg>
#include <string>

#include "KXSOSnapInfo.h"
#include "KxSnapExport.h"
#include "QLArrayInfo.h"

// The snapshot information object handed to plug-ins by default. It keeps
// all of KXSOSnapInfo but the array look-ups, which find an array by one
// criterion first in the job's control-host list (the array cache every
// object over the record shares), then from the central server (added to
// the cache) or, in local mode, from the local store; and it writes the
// array record from the central server's array record.
class KXSNAP_API KXSOSnapInfov2 : public KXSOSnapInfo {
public:
    KXSOSnapInfov2(SMVolSnapInfo& a_volSnapInfo, int a_nSnapId, const EvEvent& a_event);
    ~KXSOSnapInfov2() override;

    int getArrayInfo(char* a_pszArrayInfo, short& a_nLen) override;
    int setArrayInfo(const char* a_pszArrayId) override;
    int setArrayInfoByCtrlHostName(const char* a_pszCtrlHostName) override;
    int setArrayInfoByArrayID(const char* a_pszArrayId) override;
    int getArrayInfoByArrayNumber(int a_nArrayNumber, char* a_pszArrayInfo, unsigned int& a_nLen) override;
    int getArrayInfoByArrayId(const char* a_pszArrayId, char* a_pszArrayInfo, unsigned int& a_nLen) override;
    int getSnapArrayInfov2(KXSO::SnapArrayInfo*& a_pArrayInfo) override;
    void releaseSnapArrayInfov2(KXSO::SnapArrayInfo*& a_pArrayInfo) override;

    // Plug-in slots after those of KXSOSnapInfo, in this order. Results: 0
    // the record text is in the string, 1 failure (the string empty).
    virtual int getArrayInfoByArrayNum(std::string& a_strArrayInfo);
    virtual int getArrayInfoByArrayNum(int a_nArrayNum, std::string& a_strArrayInfo);
    virtual int getArrayInfoByArrayID(const char* a_pszArrayId, std::string& a_strArrayInfo);
    virtual int getArrayInfoByControlHostName(const char* a_pszHostName, std::string& a_strArrayInfo);

    // Look-up by one criterion: 0 with the record filled, or 1.
    int getArrayInfoByArrayNum(QLArrayInfo& a_arrayInfo);
    int getArrayInfoByArrayID(QLArrayInfo& a_arrayInfo);
    int getArrayInfoByControlHostName(QLArrayInfo& a_arrayInfo);

    bool getArrayInfoFromCache(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo);
    int getArrayInfoInternal(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo);
    int getArrayInfoFromDB(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo);
    bool addArrayInfoToCache(const QLArrayInfo& a_arrayInfo);
    int getArrayInfoForLocalMode(unsigned long a_nCriteria, SMControlHostInfo& a_hostInfo);
    int serializeToJSONString(const QLArrayInfo& a_arrayInfo, std::string& a_strText);
    int serializeToJSONString(const SMControlHostInfo& a_hostInfo, std::string& a_strText);
    int convertStrToBuffer(const std::string& a_strText, char* a_pszBuffer, unsigned int& a_nLen);
    int getPlatformTypeInt();

    // Logging: a plug-in level mapped as logMessage maps it; the composed
    // text of a failure, also set as the error of the snapshot and the job.
    void logArrayMessage(short a_nLevel, const char* a_pszFormat, ...) __attribute__((format(printf, 3, 4)));
    static const std::string& formatMsgForLog(std::string& a_strOut, const char* a_pszPrefix, const char* a_pszFormat,
                                              va_list a_args);
    void logAndSetError(long a_nCode, const char* a_pszPrefix, const char* a_pszFormat, ...)
        __attribute__((format(printf, 4, 5)));
    void dumpArrayInfo(const QLArrayInfo& a_arrayInfo, const char* a_pszTitle);

private:
    int lookUp(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo);
    int bind(unsigned long a_nCriteria, const char* a_pszValue);
    int arrayText(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo, std::string& a_strText);
    void prepareDBRequest(QLArrayInfo& a_arrayInfo);
};
