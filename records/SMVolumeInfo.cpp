#include "SMVolumeInfo.h"

std::string SMVolumeInfo::getFormattedMountPath()
{
    // Events show where the snapshot is mounted, or that it is not.
    return m_mountPath.empty() ? std::string("N/A") : m_mountPath;
}

void SMVolumeInfo::resetStatusAndError()
{
    m_status = 0;
    m_errorCode = 0;
    m_errorString.clear();
}
