#include <algorithm>

#include "mediahandler/RIRISnapHandlerInternal.h"

// Placeholder until the mount-path work lands; removed by that merge.
std::string RIRISnapHandlerInternal::convertSlashes(const char* a_path)
{
    std::string path = a_path ? a_path : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
