#pragma once

#include <string>
#include <unordered_map>
#include <vector>

class SMVolSnapInfo;

// Which snapshot's mount record names a LUN (its "lunuuid:" value, compared
// whole; the first snapshot in record order wins), and the first snapshot
// without a mount record, so that a LUN is found without walking the job.
class PRDMMountIndex {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    explicit PRDMMountIndex(SMVolSnapInfo& a_job);
    // The snapshot position of the LUN's mount record; kNone when none names it.
    size_t positionOf(const std::string& a_lun) const;
    size_t firstWithoutRecord() const { return m_firstWithoutRecord; }
    int snapIdAt(size_t a_position) const { return m_snapIds[a_position]; }

private:
    std::unordered_map<std::string, size_t> m_positionOfLun;
    std::vector<int> m_snapIds;
    size_t m_firstWithoutRecord = kNone;
};
