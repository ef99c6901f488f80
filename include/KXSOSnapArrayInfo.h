#pragma once

#include <string>

#include "EvEvent.h"
#include "KxSnapExport.h"
#include "SMVolSnapInfo.h"
#include "SnapArrayInfo.h"

// The view of one control host of a job record handed to a plug-in: the
// first control host whose id is the array number. It reads the record at
// each call, so it must not outlive it.
class KXSNAP_API KXSOSnapArrayInfo : public KXSO::SnapArrayInfo {
public:
    KXSOSnapArrayInfo(SMVolSnapInfo& a_volSnapInfo, int a_nArrayNum, const EvEvent& a_event);
    ~KXSOSnapArrayInfo() override;

    int getArrayNum(int& a_nArrayNum) override;
    int getArrayId(std::string& a_strArrayId) override;
    int getHostName(std::string& a_strHostName) override;
    int getHostUserName(std::string& a_strUserName) override;
    int getHostUserPswd(std::string& a_strPassword) override;

private:
    template <typename T>
    int read(T& a_out, T (SMControlHostInfo::*a_getter)() const);

    SMVolSnapInfo& m_volSnapInfo;
    int m_nArrayNum;
    EvEvent m_event;
};
