// The test snap-handler library: every kind the product asks for, over one
// scripted ESX host, with every call logged.
#include <cstring>
#include <string>
#include <vector>

#include "IVSASnapHandler.h"
#include "TestSnapHandlerControl.h"

#define VSA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One object serves the whole library: the handlers read its script and write to its log, so a
// reset() by the test changes the next answer of a handler that already exists.
TestSnapHandlerControl g_control;

// A piece counts once a separator closes it: "94A,4A," gives 94A and 4A, while text behind the
// last separator is dropped, so "94A,4A" gives 94A alone. Empty pieces are skipped.
std::vector<std::string> split(const std::string& a_text, char a_separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = a_text.find(a_separator, start)) != std::string::npos; start = end + 1)
        if (end > start)
            out.push_back(a_text.substr(start, end - start));
    return out;
}

// Holds just its kind, the job address and the job id; the answers come from g_control, so two
// handlers see the same host, refresh count and try counts. The overrides log before they answer,
// which puts a call in the log even when the script makes it fail.
class TestHandler final : public IVSASnapHandler {
public:
    explicit TestHandler(int a_kind) : m_kind(a_kind) {}
    ~TestHandler() = default;

    CRoError getVolumeInfo(SMVolumeInfo&, std::list<std::string>&, std::vector<SMMetaDataInfo>&,
                           std::vector<SMMetaDataInfo>::iterator&) override
    {
        log("getVolumeInfo");
        return CRoError();
    }
    int reserved1() override { return log("reserved1"), 0; }
    CRoError mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                          std::vector<SMMetaDataInfo>&) override
    {
        log("mountVolumes");
        return CRoError();
    }
    CRoError unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                            std::vector<SMMetaDataInfo>&, long long a_flags) override
    {
        log("unmountVolumes", {std::to_string(a_flags)});
        return CRoError();
    }
    bool refreshBus(const char*, const char**, const char**) override { return log("refreshBus"), true; }
    // Returns 0 when the list was copied and otherwise the buffer length to ask again with,
    // closing zero byte included, unless the script sets a result of its own. For 2000 devices of
    // 14 characters the list has 2000 * 15 = 30000 characters, so a call with 4096 gets 30001 and
    // an untouched buffer.
    int getDeviceList(const char* a_vcenter, const char* a_type, char a_separator, int a_length,
                      char* a_buffer) override
    {
        log("getDeviceList", {text(a_vcenter), text(a_type), std::string(1, a_separator), std::to_string(a_length)});
        if (g_control.script.deviceListResult != 0)
            return g_control.script.deviceListResult;
        std::string list;
        for (const std::string& device : g_control.visibleDevices())
            list += device + a_separator;
        if (!a_buffer || a_length < static_cast<int>(list.size()) + 1)
            return static_cast<int>(list.size()) + 1;
        std::memcpy(a_buffer, list.c_str(), list.size() + 1);
        return 0;
    }
    int reserved2() override { return log("reserved2"), 0; }
    bool detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_names, short& a_namesLength, char* a_kinds,
                       short& a_kindsLength, short& a_count) override
    {
        log("detectHBAlist", {text(a_arg1), text(a_arg2)});
        return hbas(a_names, a_namesLength, a_kinds, a_kindsLength, a_count);
    }
    bool detectHBA(const char*, const char*, char*, short&, bool&) override { return log("detectHBA"), true; }
    int reserved3() override { return log("reserved3"), 0; }
    bool CheckMountPath(SMVolSnapInfo&) override { return log("CheckMountPath"), true; }
    bool IsPathMounted(SMVolSnapInfo&) override { return log("IsPathMounted"), true; }
    bool detectHBAlistForVMware(const char* a_vcenter, const char* a_arg2, char* a_names, short& a_namesLength,
                                char* a_kinds, short& a_kindsLength, short& a_count) override
    {
        log("detectHBAlistForVMware", {text(a_vcenter), text(a_arg2)});
        return hbas(a_names, a_namesLength, a_kinds, a_kindsLength, a_count);
    }
    int GetPageInforForVMwareDevice(const char* a_arg1, const char*, const char*, int, int, int, char, int,
                                    char*) override
    {
        log("GetPageInforForVMwareDevice", {text(a_arg1)});
        return g_control.script.pageResult;
    }
    void init(SMVolSnapInfo** a_job, long long a_jobId) override
    {
        // Keeps the address of the caller's pointer, not the record behind it, so log() can note
        // what that pointer holds at a later call. The pointer variable has to outlive the use of
        // this handler.
        m_job = a_job;
        m_jobId = a_jobId;
        log("init", {std::to_string(a_jobId)});
    }
    int reserved4() override { return log("reserved4"), 0; }
    int reserved5() override { return log("reserved5"), 0; }
    int reserved6() override { return log("reserved6"), 0; }
    int reserved7() override { return log("reserved7"), 0; }
    void setJobID(long long a_jobId) override
    {
        m_jobId = a_jobId;
        log("setJobID", {std::to_string(a_jobId)});
    }
    int refreshBusForPRDM(const std::string& a_vcenter) override
    {
        log("refreshBusForPRDM", {a_vcenter});
        // A refresh that fails does not count, so the devices scripted under appearing stay
        // hidden. refreshBus leaves the count alone too.
        if (g_control.script.refreshResult)
            g_control.refreshed();
        return g_control.script.refreshResult;
    }
    int GetPageInfoForVMwareDevicePRDM(std::string a_vcenter, const char* a_arg1, const char*, const char*, int, int,
                                       int, char, int, char*) override
    {
        log("GetPageInfoForVMwareDevicePRDM", {a_vcenter, text(a_arg1)});
        return g_control.script.pageResult;
    }
    int getESXServerInfoFromVmUUID(const std::string& a_vcenter, const std::string& a_vmUuid,
                                   std::string& a_esxHost) override
    {
        log("getESXServerInfoFromVmUUID", {a_vcenter, a_vmUuid});
        auto found = g_control.script.hostOfVm.find(a_vmUuid);
        if (found == g_control.script.hostOfVm.end())
            return 0;
        a_esxHost = found->second;
        return 1;
    }
    // Appends one entry per LUN to a_reply, as LUN, code and disk name. "{lunuuids:94A,4A,}" with
    // a disk scripted for 94A and the code 3 for 4A gives "94A:0|scsi-1000-0,4A:3|,". The returned
    // bool is the script's and does not follow from the codes.
    bool performPRDMMountForDevices(const std::string& a_vcenter, PRDMMountDevices& a_request,
                                    const std::string& a_luns, std::string& a_reply) override
    {
        log("performPRDMMountForDevices", {a_vcenter, a_luns, a_request.vmUuid});
        // A fixed reply skips nextCode, so it uses up no scripted try, and it is the same
        // whichever LUNs were sent.
        if (!g_control.script.mountReply.empty()) {
            a_reply = g_control.script.mountReply;
            return g_control.script.mountResult;
        }
        std::string list = a_luns;
        const std::string open = "{lunuuids:";
        if (list.compare(0, open.size(), open) == 0)
            list = list.substr(open.size());
        // With both wrapper parts gone "94A,4A," is left, whose last comma split() needs to return
        // 4A.
        if (!list.empty() && list.back() == '}')
            list.pop_back();
        for (const std::string& lun : split(list, ',')) {
            const int code = g_control.nextCode("attach", g_control.script.attachCodes, lun);
            auto disk = g_control.script.diskOfLun.find(lun);
            a_reply += lun + ":" + std::to_string(code) + "|" +
                       (code == 0 && disk != g_control.script.diskOfLun.end() ? disk->second : "") + ",";
        }
        return g_control.script.mountResult;
    }
    // Here the items come without a wrapper as LUN and disk, "94A:scsi-1000-0,". The disk name is
    // repeated in the reply whatever the code is, unlike the attach reply, which names a disk only
    // with code 0.
    bool performPRDMUnmountForDevices(const std::string& a_vcenter, PRDMMountDevices& a_request,
                                      const std::string& a_luns, std::string& a_reply) override
    {
        log("performPRDMUnmountForDevices", {a_vcenter, a_luns, a_request.vmUuid});
        if (!g_control.script.unmountReply.empty()) {
            a_reply = g_control.script.unmountReply;
            return g_control.script.unmountResult;
        }
        for (const std::string& item : split(a_luns, ',')) {
            const std::string lun = item.substr(0, item.find(':'));
            const std::string disk = item.substr(item.find(':') + 1);
            // "detach" goes into the key of the try count, so tries to attach the same LUN are
            // counted apart.
            const int code = g_control.nextCode("detach", g_control.script.detachCodes, lun);
            a_reply += lun + ":" + std::to_string(code) + "|" + disk + ",";
        }
        return g_control.script.unmountResult;
    }
    bool getESXHostIPAddresses(const std::string& a_host, std::vector<std::string>& a_addresses) override
    {
        log("getESXHostIPAddresses", {a_host});
        a_addresses = g_control.script.ipAddresses;
        return true;
    }
    bool getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2,
                         std::vector<std::string>& a_devices) override
    {
        log("getDeviceListv2", {a_arg1, a_arg2});
        a_devices = g_control.visibleDevices();
        return true;
    }
    bool discoverVolumeDetails(SMVolSnapInfo&) override
    {
        log("discoverVolumeDetails");
        return g_control.script.discoverResult;
    }

private:
    static std::string text(const char* a_text) { return a_text ? a_text : "(null)"; }

    void log(const char* a_operation, std::vector<std::string> a_texts = {})
    {
        TestSnapHandlerCall call;
        call.kind = m_kind;
        call.operation = a_operation;
        call.texts = std::move(a_texts);
        call.jobId = m_jobId;
        // Read through m_job at the time of the call; null until init() has run.
        call.jobRecord = m_job ? static_cast<void*>(*m_job) : nullptr;
        g_control.record(call);
    }

    // Size query and fetch in one. The names "iqn.esx1" and "50:01" join to 14 characters, so 15
    // bytes are needed with the closing zero, and 2 for the kinds. If a buffer is missing or too
    // short, the needed lengths and the count are written and nothing is copied. Both cases return
    // hbaResult, so the caller can't tell them apart by it.
    static bool hbas(char* a_names, short& a_namesLength, char* a_kinds, short& a_kindsLength, short& a_count)
    {
        const TestSnapHandlerScript& s = g_control.script;
        std::string names;
        for (size_t i = 0; i < s.hbaNames.size(); ++i)
            names += (i ? "," : "") + s.hbaNames[i];
        if (s.hbaReportsNoSize) {
            a_namesLength = 0;
            return false;
        }
        const short need = static_cast<short>(names.size() + 1);
        const short kinds = static_cast<short>(s.hbaKinds.size());
        if (!a_names || !a_kinds || a_namesLength < need || a_kindsLength < kinds) {
            a_namesLength = need;
            a_kindsLength = kinds;
            a_count = static_cast<short>(s.hbaNames.size());
            return s.hbaResult;
        }
        std::memcpy(a_names, names.c_str(), names.size() + 1);
        // data() of an empty vector may be null, which memcpy must not be given even for 0 bytes.
        if (kinds > 0)
            std::memcpy(a_kinds, s.hbaKinds.data(), s.hbaKinds.size());
        a_kindsLength = kinds;
        a_count = static_cast<short>(s.hbaNames.size());
        return s.hbaResult;
    }

    int m_kind;
    SMVolSnapInfo** m_job = nullptr;
    long long m_jobId = 0;
};

} // namespace

// The kinds 1 and 3 to 6 get a handler; another kind, such as 2, gets -1 and leaves *a_handler
// alone. create() comes before the check, so created() lists refused kinds too. The caller owns
// the handler and gives it back to DeleteVSASnapHandlerObject.
VSA_EXPORT int CreateVSASnapHandlerObject(int a_kind, IVSASnapHandler** a_handler)
{
    g_control.create(a_kind);
    if (a_kind != 1 && (a_kind < 3 || a_kind > 6))
        return -1;
    *a_handler = new TestHandler(a_kind);
    return 0;
}

VSA_EXPORT int DeleteVSASnapHandlerObject(IVSASnapHandler* a_handler)
{
    g_control.destroy();
    // Deletes through the type that was allocated, so the cast relies on a_handler coming from
    // CreateVSASnapHandlerObject. A null pointer deletes nothing but is counted as well.
    delete static_cast<TestHandler*>(a_handler);
    return 0;
}

// C linkage keeps this name as it stands, which has to equal kTestSnapHandlerControlEntry.
VSA_EXPORT TestSnapHandlerControl* kxsotest_vsa_control() { return &g_control; }
