// Linked into every unit test program. A revert looks through /proc for
// other mount namespaces holding the job's file systems: a unit test sees
// neither the host's processes nor its mounts unless it installs
// FakeProcessMounts, so what the host runs decides no test.
#include <cerrno>
#include <string>
#include <vector>

#include "platform/mounts/MountNamespaces.h"

namespace {

class NoOtherNamespaces : public ProcessMounts {
public:
    bool processes(std::vector<pid_t>&) override { return true; }
    int threads(pid_t, std::vector<pid_t>&) override { return ESRCH; }
    int mountNamespace(pid_t, pid_t, std::string& a_namespace) override
    {
        a_namespace = "mnt:[0]";
        return 0;
    }
    int mountInfo(pid_t, pid_t, std::string& a_text) override
    {
        a_text.clear();
        return 0;
    }
    int owner(pid_t, uid_t&) override { return ESRCH; }
    Road road() override { return Road::ProcessTables; }
    bool offers(Road) override { return false; }
    bool listsSpaces() override { return false; }
    int nextSpace(const OpenSpace&, bool, OpenSpace&) override { return ENOENT; }
    int countMounts(const OpenSpace&, size_t&) override { return ENOTTY; }
    int spaceOwner(const OpenSpace&, uid_t&) override { return ESRCH; }
    int openSpace(pid_t, pid_t, OpenSpace&) override { return ESRCH; }
    void closeSpace(OpenSpace&) override {}
    int holdSpare(int& a_spare) override
    {
        a_spare = -1;
        return 0;
    }
    void letGoSpare(int) override {}
    void readJoined(const std::vector<const OpenSpace*>& a_spaces, std::vector<JoinedTable>& a_tables,
                    JoinedText&) override
    {
        a_tables.assign(a_spaces.size(), JoinedTable{ESRCH, 0, 0});
    }
    int listMounts(const OpenSpace&, uint64_t, std::vector<uint64_t>&) override { return ESRCH; }
    int statMount(const OpenSpace&, uint64_t, bool, MountFacts&) override { return ESRCH; }
    void endPass() override {}
};

NoOtherNamespaces g_noOtherNamespaces;
ScopedProcessMounts g_useNoOtherNamespaces(g_noOtherNamespaces);

} // namespace
