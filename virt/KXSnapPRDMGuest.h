#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class KXSnapOSUtil;
class SMVolSnapInfo;

// The guest side of the physical-RDM road: what the device layer of a
// virtual machine asks the proxy host, over one utility and its job record,
// for one request.
class KXSnapPRDMGuest {
public:
    virtual ~KXSnapPRDMGuest() = default;
    // The initiators the proxy host shows for this machine, with a parallel
    // is-iSCSI flag per name.
    virtual bool getHbaInfoFromESXForPRDM(short a_listSize, short a_flagCapacity, short a_count,
                                          std::vector<std::string>& a_names, std::vector<bool>& a_isIscsi) = 0;
    // Has the proxy present the job's snapshot LUNs; a_refresh set when the
    // local bus must be refreshed with the two lists (targets, deletions).
    virtual bool getDeviceListFromESXForPRDM(const std::string& a_listType, char a_separator, bool& a_refresh,
                                             std::list<std::string>& a_targets,
                                             std::list<std::string>& a_deletions) = 0;
    // Records the bus-refresh lists (and for an unmount job has the proxy
    // refresh); a_first receives the local HBA names to rescan.
    virtual bool refreshBusForPRDM(const char** a_targets, const char** a_deletions, std::list<std::string>& a_first,
                                   std::list<std::string>& a_second) = 0;
};

using KXSnapPRDMGuestMaker = std::function<std::unique_ptr<KXSnapPRDMGuest>(KXSnapOSUtil*, SMVolSnapInfo*, bool)>;
// The guest-side handler over a utility and its job record.
std::unique_ptr<KXSnapPRDMGuest> newPRDMGuestHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job, bool a_flag);

// Tests: handlers come from another maker for the life of the object.
class ScopedPRDMGuestMaker {
public:
    explicit ScopedPRDMGuestMaker(KXSnapPRDMGuestMaker a_maker);
    ~ScopedPRDMGuestMaker();
    ScopedPRDMGuestMaker(const ScopedPRDMGuestMaker&) = delete;
    ScopedPRDMGuestMaker& operator=(const ScopedPRDMGuestMaker&) = delete;

private:
    KXSnapPRDMGuestMaker m_previous;
};
