#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "LVM.h"

// The occasion of a mount: 1 the mount of a snapshot, 2 the remount of a
// source volume after a revert (GPFS also takes 0 and 3).
typedef int MountPhase;
constexpr MountPhase kMountPhaseSnapshot = 1;
constexpr MountPhase kMountPhaseRevert = 2;

// One mounted file system that a revert takes down and may bring back.
struct MountInfo {
    std::string Path;
    std::string device;
    std::string lv_device;
    std::string options;
    std::string fsType;
    bool remount = false;
    bool loopbackFS = false;
    std::string lv_uuid;
    std::string vg_uuid;
    int MetaDataId = -1;
    int volumeId = -1;
    std::string stanza;
    std::string srcDevice;
    std::string snpDevice;
    std::string localZoneMountPath;
};

// One volume group taken through a revert.
struct VGRevert {
    LVM* lvm = nullptr;  // the module of the group's vendor; not owned
    LVM::VG vg;
    std::string metadata;
    std::map<std::string, std::string> VG_map;
    std::set<std::string> PV_list;
    int64_t metadata_id = -1;
};

// The request of DoMount(MountOpt const&, std::string&).
struct MountOpt {
    std::string device;
    std::string mountPath;
    std::string options;
    std::string fsType;
    std::string reserved;
    int fsKind = 0;  // 2: a GPFS file system
    int phase = 0;   // the MountPhase
};

// The request of DoUnMount(UnMountOpt const&, std::string&).
struct UnMountOpt {
    std::string device;
    std::string mountPath;
    std::string reserved;
    int mode = 0;    // the GPFS unmount mode
    int fsKind = 0;  // 2: a GPFS file system
};

// A holder of one raw pointer.
template <class T>
class __ptr_base_xx {
public:
    T* get() const { return m_ptr; }

protected:
    void __set(T* a_ptr) { m_ptr = a_ptr; }

private:
    T* m_ptr = nullptr;
};

// Owns a buffer made with new[].
template <class T>
class auto_ptr_array : public __ptr_base_xx<T> {
public:
    explicit auto_ptr_array(T* a_ptr = nullptr) { this->__set(a_ptr); }
    ~auto_ptr_array() { reset(nullptr); }
    auto_ptr_array(const auto_ptr_array&) = delete;
    auto_ptr_array& operator=(const auto_ptr_array&) = delete;

    void reset(T* a_ptr)
    {
        T* held = this->get();
        if (held && held != a_ptr)
            delete[] held;
        this->__set(a_ptr);
    }
};

// Casts for printf-style log lines.
namespace kxcast {
inline unsigned long long llu(unsigned long long a_value) { return a_value; }
inline const char* s(const char* a_text) { return a_text ? a_text : "(null)"; }
} // namespace kxcast
