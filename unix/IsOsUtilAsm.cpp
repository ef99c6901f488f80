/*
 * Tells whether a job holds at least one volume with flag 0x10000; an empty volume list gives
 * false.
 */
#include "IsOsUtilAsm.h"

#include "SMVolSnapInfo.h"

namespace {
constexpr int kOracleAsmVolume = 0x10000;
}

bool IsOsUtilAsm::operator()(const SMVolSnapInfo& a_job) const
{
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume)
        if (volume->getVolumeFlags() & kOracleAsmVolume)
            return true;
    return false;
}
