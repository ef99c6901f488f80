/*
 * Decides which mirror legs of an LVM volume group may be used, by comparing the initiator id of
 * each leg's array with a configured comma-separated list. With no list set, the group is left as
 * it came. Otherwise DoArrayInitiatorIdValidationForMirror walks the physical volumes, gets the id
 * of each leg through DetermineArrayInitiatorId and writes a refusal straight into pv_state of the
 * caller's group. A listed leg in an unsuitable state ends the walk with a KxException, and legs
 * marked before that stay marked.
 */
#include <algorithm>
#include <vector>

#include "EvDebug.h"
#include "KXSOConfig.h"
#include "KXSOUtil.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "unix/KXSnapUNIXUtil.h"
#include "unix/UNIXDiscovery.h"

namespace {

constexpr int kConfigSize = 4096;
constexpr const char* kCheckFunction = "DoArrayInitiatorIdValidationForMirror";

// Serves formats with up to three %s and no other conversion; pv_state, a %d, is therefore logged
// through KxLogWrite directly. The line number written is this helper's own, not the caller's.
void log(const unsigned long long& a_jobId, int a_level, const char* a_format, const std::string& a_one,
         const std::string& a_two = std::string(), const std::string& a_three = std::string())
{
    KxLogWrite(a_level, kCheckFunction, __LINE__, static_cast<long long>(a_jobId), a_format, a_one.c_str(),
               a_two.c_str(), a_three.c_str());
}

bool ignoreResilveringDisks()
{
    std::vector<char> value(kConfigSize, 0);
    // Only the first character counts, so "Yes" and "y" both turn it on; a missing or empty value
    // leaves it off.
    return GetRegStr(nullptr, "sIgnoreResilveringDisks", value.data(), kConfigSize) &&
           (value[0] == 'Y' || value[0] == 'y');
}

} // namespace

bool DetermineArrayInitiatorId(const unsigned long long& a_jobId, const std::string& a_device, std::string& a_id)
{
    static const char* kFunction = "DetermineArrayInitiatorId";
    // Still in a_id when the method returns false, so callers must go by the return value and not
    // by the text.
    a_id = "xxxxxxxxxx";
    CRoError error;
    SP<KxDevice> device = KxDeviceTree::getDevice(a_device.c_str(), &error);
    if (!device)
        throw KxException(kFunction, error.AsString(eErrorOutputMessage), __FILE__, __LINE__, -1);
    // A device without this interface gives false, which the mirror check takes as a verdict on
    // that one leg; a device that cannot be obtained or queried throws and ends the whole check.
    KxDeviceDiskInfoIface* diskInfo = device->getInterface<KxDeviceDiskInfoIface>();
    if (!diskInfo) {
        KxLogWrite(2, kFunction, __LINE__, static_cast<long long>(a_jobId), "'%s' is not SCSI device",
                   a_device.c_str());
        return false;
    }
    error = diskInfo->getArrayInitiatorId(a_device, a_id, 0);
    if (error.IsError())
        throw KxException(kFunction, error.AsString(eErrorOutputMessage), __FILE__, __LINE__, -1);
    return true;
}

void DoArrayInitiatorIdValidationForMirror(const unsigned long long& a_jobId, LVM::VG& a_vg)
{
    try {
        // Read as through a buffer of kConfigSize: the text up to its first
        // NUL, at most kConfigSize - 1 characters. A string, not the buffer:
        // this runs once per volume, mostly to find the setting absent.
        std::string value;
        if (!GetRegStr(nullptr, "ArrayInitiatorIdList", value))
            return;
        // Without a NUL, find gives npos, the largest size_t, and min picks 4095: a value of 5
        // characters stays whole, one of 5000 is cut to 4095.
        const size_t end = std::min(value.find('\0'), static_cast<size_t>(kConfigSize - 1));
        if (end < value.size())
            value.resize(end);
        DebugWaitFor("getArrayInitiatorId_started", 0);
        std::vector<std::string> allowed;
        Tokenize(value, allowed, ",");
        // The search below compares exactly, case included, so the blank in a list such as "A1,
        // B2" would otherwise keep B2 from matching.
        for (std::string& id : allowed)
            id = _my_trim(id);

        for (auto& item : a_vg.pv_map) {
            LVM::PV& pv = item.second;
            if (pv.mirror_id.empty())
                continue;
            log(a_jobId, 2, "Mirror id [%s] found", pv.mirror_id);
            std::string id;
            if (!DetermineArrayInitiatorId(a_jobId, pv.device, id)) {
                log(a_jobId, 2, "WARNING:PV_ARRAY_INITIATOR_ID_NOT_FOUND for [%s]", pv.device);
                log(a_jobId, 2, "+Mirror id [%s]: Device [%s] uuid [%s] is NOT-USABLE.\n", pv.mirror_id, pv.device,
                    pv.uuid);
                // As the line says: a mirror leg whose array cannot be told
                // is not taken.
                pv.pv_state = LVM::PV_NOT_USABLE;
                continue;
            }
            KxLogWrite(2, kCheckFunction, __LINE__, static_cast<long long>(a_jobId),
                       "Device [%s] Array Initiator Id [%s] found", pv.device.c_str(), id.c_str());
            // The list is tested before the state, so an unlisted leg is marked and passed over
            // even while it resilvers; only listed legs can reach the throws below.
            if (std::find(allowed.begin(), allowed.end(), id) == allowed.end()) {
                log(a_jobId, 2, "Mirror id [%s]: Device [%s] uuid [%s] is NOT-USABLE.\n", pv.mirror_id, pv.device,
                    pv.uuid);
                pv.pv_state = LVM::PV_NOT_USABLE;
            } else if (pv.pv_state == LVM::PV_GOOD) {
                log(a_jobId, 2, "Disk [%s] pv_state [PV_GOOD]", pv.device);
                log(a_jobId, 2, "Mirror id [%s]: Device [%s] uuid [%s] is USABLE.\n", pv.mirror_id, pv.device,
                    pv.uuid);
            } else if (pv.pv_state == LVM::PV_RESILVER_IN_PROGRESS) {
                log(a_jobId, 2, "PV_RESILVER_IN_PROGRESS for [%s]", pv.device);
                log(a_jobId, 2, "Mirror id [%s]: Device [%s] uuid [%s] is NOT-USABLE.\n", pv.mirror_id, pv.device,
                    pv.uuid);
                // With the setting on, the leg keeps PV_RESILVER_IN_PROGRESS and the walk goes on;
                // otherwise one resilvering leg refuses the whole group.
                if (ignoreResilveringDisks())
                    continue;
                throw KxException(kCheckFunction, "PV_RESILVER_IN_PROGRESS for [" + pv.device + "].", __FILE__,
                                  __LINE__, -1);
            } else {
                // A listed leg that arrives already PV_NOT_USABLE ends up here too.
                KxLogWrite(2, kCheckFunction, __LINE__, static_cast<long long>(a_jobId),
                           "Disk [%s] pv_state [%d] not handled", pv.device.c_str(), pv.pv_state);
                log(a_jobId, 2, "Mirror id [%s]: Device [%s] uuid [%s] is in unknown pv_state.\n", pv.mirror_id,
                    pv.device, pv.uuid);
                throw KxException(kCheckFunction, "Unknown pv_state for  [" + pv.device + "].", __FILE__, __LINE__,
                                  -1);
            }
        }
    } catch (const KxException& e) {
        // Keeps the message but reports it under this method's name. Without this handler, those
        // below would turn it into an "Unknown exception".
        throw KxException(kCheckFunction, e.getMessage(), __FILE__, __LINE__, -1);
    } catch (const std::exception& e) {
        // A group whose mirror legs were not all checked is refused, never
        // passed on half-checked.
        KxLogWrite(0, kCheckFunction, __LINE__, static_cast<long long>(a_jobId),
                   "Unknown exception in DoArrayInitiatorIdValidationForMirror");
        throw KxException(kCheckFunction, std::string("Unknown exception in ") + kCheckFunction + ": " + e.what(),
                          __FILE__, __LINE__, -1);
    } catch (...) {
        KxLogWrite(0, kCheckFunction, __LINE__, static_cast<long long>(a_jobId),
                   "Unknown exception in DoArrayInitiatorIdValidationForMirror");
        throw KxException(kCheckFunction, std::string("Unknown exception in ") + kCheckFunction, __FILE__, __LINE__,
                          -1);
    }
}
