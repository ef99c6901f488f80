/*
 * An in-memory volume manager for tests. A test adds groups and scripts results, then the code
 * under test asks the provider for an LVM object by vendor or device; that object is a thin Module
 * that keeps no groups itself and works on the maps of the fake that made it. The overrides pass
 * through step(), which logs and may raise, and the boolean ones through answer(), which adds the
 * scripted result. The mutex is not recursive, so step(), answer(), group() and fromMetadata()
 * must be called without holding it.
 */
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KxException.h"
#include "platform/lvm/LVMProvider.h"

// Volume groups held in memory, installed for its lifetime. Modules exist
// for the vendors of the groups added and those in `vendors`. recreateVG
// copies the group a metadata text names: a table item mapping a UUID to
// another gives the copy that UUID, every other object (identity items
// included) gets a fresh one, so no copy carries its source's UUIDs; the
// copy is named after its source and becomes a group of the host. Results
// of the boolean calls default to true; `throws` makes a call raise. Every
// call is logged as "<call> <argument>".
class FakeLVM : public LVMProvider {
public:
    FakeLVM() : m_use(*this) {}

    // Grows with addGroup and is not reduced by destroyVG, so a vendor's module stays available
    // after its last group is gone.
    std::set<std::string> vendors;
    std::list<LVM::DeviceVGInfo> pvs;
    // The key is the name that gets logged, which can differ from the method's: gpfsMountFS is
    // looked up as mountFS, vxvmRmDisks as rmDisks.
    std::map<std::string, bool> results;        // by call name
    std::map<std::string, bool> resultsOf;      // by "<call> <argument>", before `results`
    std::map<std::string, std::string> throws;  // call name -> message
    std::map<std::string, int> throwCodes;      // call name -> the raised code; -1 when absent
    // Devices a group owns under a name none of its logical volumes carries
    // (a manager that knows its devices by number): device -> group uuid.
    std::map<std::string, std::string> owners;

    void addGroup(const LVM::VG& a_vg)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A group with the same UUID is replaced, so a test can change a group by adding it again.
        m_groups[a_vg.uuid] = a_vg;
        vendors.insert(a_vg.vendor);
    }
    bool hasGroup(const std::string& a_uuid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_groups.count(a_uuid) != 0;
    }
    LVM::VG group(const std::string& a_uuid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_groups.find(a_uuid);
        // An unknown UUID gives a default-constructed group rather than an error; use hasGroup to
        // tell the two apart.
        return it == m_groups.end() ? LVM::VG() : it->second;
    }
    // The UUID table of the last recreateVG.
    LVM::UUIDTable lastTable()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastTable;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    LVM* getByVendor(const std::string& a_vendor) override
    {
        // Logged before the lock is taken, because step() locks the same mutex; a scripted throw
        // therefore comes before the vendor check.
        step("getByVendor", a_vendor);
        std::lock_guard<std::mutex> lock(m_mutex);
        // A new module is made per call and the fake keeps no pointer to it, so releasing it falls
        // to the caller. It refers back to the fake and must not outlive it.
        return vendors.count(a_vendor) ? new Module(*this, a_vendor) : nullptr;
    }
    LVM* getByLVDevice(const std::string& a_device) override
    {
        step("getByLVDevice", a_device);
        std::lock_guard<std::mutex> lock(m_mutex);
        const LVM::VG* vg = holding(a_device);
        return vg ? new Module(*this, vg->vendor) : nullptr;
    }
    std::list<LVM::DeviceVGInfo> getAllPVList() override
    {
        step("getAllPVList", "");
        return pvs;
    }
    bool gpfsMountFS(const std::string& a_device, const std::string&, int a_phase, bool a_flag) override
    {
        // The phase and flag are part of the argument, so phase 2 with the flag set on /dev/fs1 is
        // logged, and looked up in resultsOf, as "mountFS /dev/fs1 2 1". The second parameter is
        // not logged.
        return answer("mountFS", a_device + " " + std::to_string(a_phase) + " " + (a_flag ? "1" : "0"));
    }
    bool gpfsUnmountFS(const std::string& a_device, bool a_flag) override
    {
        return answer("unmountFS", a_device + " " + (a_flag ? "1" : "0"));
    }
    bool gpfsSuspendFS(const std::string& a_device) override { return answer("suspendFS", a_device); }
    bool gpfsResumeFS(const std::string& a_device) override { return answer("resumeFS", a_device); }
    bool vxvmRmDisks(const std::list<std::string>& a_devices, bool) override
    {
        return answer("rmDisks", joined(a_devices));
    }

private:
    class Module : public LVM {
    public:
        Module(FakeLVM& a_fake, std::string a_vendor) : m_fake(a_fake), m_vendor(std::move(a_vendor)) {}
        std::string getVendor() const override { return m_vendor; }
        VG getVG(const std::string& a_lvDevice) override
        {
            m_fake.step("getVG", a_lvDevice);
            std::lock_guard<std::mutex> lock(m_fake.m_mutex);
            const VG* vg = m_fake.holding(a_lvDevice);
            return vg ? *vg : VG();
        }
        VG getVGByUUID(const std::string& a_uuid) override
        {
            m_fake.step("getVGByUUID", a_uuid);
            // No lock here: group() takes it.
            return m_fake.group(a_uuid);
        }
        bool canRevert(const VG& a_vg, const std::string&, const std::list<std::string>& a_pvs) override
        {
            return m_fake.answer("canRevert", a_vg.name + " " + joined(a_pvs));
        }
        bool prepRevertLV(const VG& a_vg, const std::string&, const std::list<std::string>& a_pvs) override
        {
            return m_fake.answer("prepRevertLV", a_vg.name + " " + joined(a_pvs));
        }
        bool cancelRevertLV(const std::string&, const std::list<std::string>& a_devices) override
        {
            return m_fake.answer("cancelRevertLV", joined(a_devices));
        }
        // The source group is looked up first, so unknown metadata raises before the call is
        // logged. A scripted false is reported by an empty name on the returned copy; the stored
        // group does not change, and the UUID table is neither read nor filled.
        VG revertLVs(const std::list<std::string>& a_devices, const std::string& a_metadata, UUIDTable&) override
        {
            VG vg = fromMetadata(a_metadata);
            if (!m_fake.answer("revertLVs", joined(a_devices)))
                vg.name.clear();
            return vg;
        }
        VG getVGByName(const std::string& a_name) override
        {
            m_fake.step("getVGByName", a_name);
            std::lock_guard<std::mutex> lock(m_fake.m_mutex);
            for (const auto& group : m_fake.m_groups)
                if (group.second.name == a_name)
                    return group.second;
            return VG();
        }
        VG getVGFromMetadata(const std::string& a_metadata) override
        {
            m_fake.step("getVGFromMetadata", a_metadata);
            return fromMetadata(a_metadata);
        }
        VG recreateVG(const std::list<std::string>& a_devices, const std::string& a_metadata,
                      const UUIDTable& a_table) override
        {
            m_fake.step("recreateVG", joined(a_devices));
            // Must come before the lock below, since fromMetadata() locks the mutex itself. It
            // raises on unknown metadata, and then neither the last table nor the copy count
            // changes.
            VG source = fromMetadata(a_metadata);
            std::lock_guard<std::mutex> lock(m_fake.m_mutex);
            m_fake.m_lastTable = a_table;
            VG copy = source;
            // The count is raised once per copy and renew() reads it afterwards, so name and fresh
            // UUIDs share a number: the first copy of vg1 is vg1_copy1, and its UUID u1 becomes
            // u1-copy1.
            copy.name = source.name + "_copy" + std::to_string(++m_fake.m_copies);
            auto renew = [&](const std::string& a_uuid) {
                auto it = a_table.find(a_uuid);
                // An entry counts only if it maps to a different, non-empty UUID; the others fall
                // through to a fresh one.
                if (it != a_table.end() && it->second != a_uuid && !it->second.empty())
                    return it->second;
                return a_uuid + "-copy" + std::to_string(m_fake.m_copies);
            };
            copy.old_uuid = source.uuid;
            copy.uuid = renew(source.uuid);
            // Source map key to new UUID. The copy's physical volumes are keyed by their new
            // UUIDs, so the logical volumes' pv_list entries need this to follow them.
            std::map<std::string, std::string> pvKeys;
            copy.pv_map.clear();
            auto device = a_devices.begin();
            for (const auto& item : source.pv_map) {
                PV pv = item.second;
                pv.old_uuid = item.second.uuid;
                pv.uuid = renew(item.second.uuid);
                // Devices are handed out in the key order of the source's pv_map. When the list
                // runs short, the remaining volumes keep the source device; surplus devices are
                // ignored.
                if (device != a_devices.end())
                    pv.device = *device++;
                pvKeys[item.first] = pv.uuid;
                copy.pv_map[pv.uuid] = pv;
            }
            copy.lv_map.clear();
            for (const auto& item : source.lv_map) {
                LV lv = item.second;
                lv.old_uuid = item.second.uuid;
                lv.uuid = renew(item.second.uuid);
                // Keeps the last path component under the copy's name: /dev/vg1/lv0 becomes
                // /dev/vg1_copy1/lv0. Without a slash rfind gives npos, npos + 1 wraps to 0, and
                // the whole name is kept.
                lv.device = "/dev/" + copy.name + "/" + item.second.device.substr(item.second.device.rfind('/') + 1);
                // Keys not found among the source's physical volumes stay as they are.
                for (std::string& key : lv.pv_list)
                    key = pvKeys.count(key) ? pvKeys[key] : key;
                copy.lv_map[lv.uuid] = lv;
            }
            m_fake.m_groups[copy.uuid] = copy;
            return copy;
        }
        void destroyVG(const std::string& a_name) override
        {
            m_fake.step("destroyVG", a_name);
            std::lock_guard<std::mutex> lock(m_fake.m_mutex);
            // The map is keyed by UUID, so a name needs a scan. Only the first match in UUID order
            // is removed, and returning at once avoids using the erased iterator.
            for (auto it = m_fake.m_groups.begin(); it != m_fake.m_groups.end(); ++it) {
                if (it->second.name == a_name) {
                    m_fake.m_groups.erase(it);
                    return;
                }
            }
            throw KxException("LVM::destroyVG", "No volume group named " + a_name, __FILE__, __LINE__, -1);
        }

    private:
        VG fromMetadata(const std::string& a_metadata)
        {
            std::lock_guard<std::mutex> lock(m_fake.m_mutex);
            // The metadata must match the group's text exactly; if several groups share it, the
            // lowest UUID wins. A copy made by recreateVG keeps its source's metadata, so both
            // match afterwards.
            for (const auto& group : m_fake.m_groups)
                if (group.second.metadata == a_metadata)
                    return group.second;
            throw KxException("LVM::getVGFromMetadata", "No volume group has that metadata", __FILE__, __LINE__, -1);
        }

        FakeLVM& m_fake;
        std::string m_vendor;
    };

    static std::string joined(const std::list<std::string>& a_items)
    {
        std::string out;
        for (const std::string& item : a_items)
            out += (out.empty() ? "" : ",") + item;
        return out;
    }
    // The group with a logical volume on that device; under m_mutex.
    const LVM::VG* holding(const std::string& a_device) const
    {
        // An owners entry decides alone: if it names a group that is not there, the answer is null
        // even when a logical volume carries that device. The pointer returned is into m_groups,
        // so use it only while the lock is held.
        auto owner = owners.find(a_device);
        if (owner != owners.end()) {
            auto group = m_groups.find(owner->second);
            return group == m_groups.end() ? nullptr : &group->second;
        }
        for (const auto& group : m_groups)
            for (const auto& lv : group.second.lv_map)
                if (lv.second.device == a_device)
                    return &group.second;
        return nullptr;
    }
    // Logs the call and raises if throws has its name. The message and code are copied out so that
    // the lock is released before the exception is built.
    void step(const std::string& a_call, const std::string& a_argument)
    {
        std::string message;
        int code = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(a_call + " " + a_argument);
            auto it = throws.find(a_call);
            if (it == throws.end())
                return;
            message = it->second;
            auto given = throwCodes.find(a_call);
            code = given == throwCodes.end() ? -1 : given->second;
        }
        throw KxException("LVM::" + a_call, message, __FILE__, __LINE__, code);
    }
    // Order of precedence: a scripted throw, then resultsOf for the exact logged text, then
    // results for the call name, then true. With results["suspendFS"] false and
    // resultsOf["suspendFS /dev/fs1"] true, only /dev/fs1 can be suspended.
    bool answer(const std::string& a_call, const std::string& a_argument)
    {
        step(a_call, a_argument);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto one = resultsOf.find(a_call + " " + a_argument);
        if (one != resultsOf.end())
            return one->second;
        auto it = results.find(a_call);
        return it == results.end() || it->second;
    }

    std::mutex m_mutex;
    std::map<std::string, LVM::VG> m_groups;  // by uuid
    std::vector<std::string> m_calls;
    int m_copies = 0;
    LVM::UUIDTable m_lastTable;
    // Last member, so the provider is installed after the maps exist and removed before they go.
    ScopedLVMProvider m_use;
};
