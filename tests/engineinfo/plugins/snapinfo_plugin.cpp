// A vendor engine as plug-ins are built: against the public headers only,
// reaching the job through KXSO::SnapInfo alone.
#include <string>

#include "SnapInfo.h"

extern "C" __attribute__((visibility("default"))) int kxso_snapSnaps(KXSO::SnapInfo** a_snaps, int a_count)
{
    int failed = 0;
    for (int i = 0; i < a_count; ++i) {
        KXSO::SnapInfo* snap = a_snaps[i];
        std::string source;
        if (!snap->getSourceDevicev2(source)) {
            ++failed;
            continue;
        }
        snap->logMessage(KXSO::LogInfo, ("snapping " + source).c_str());
        std::string shadow = "shadow-" + std::to_string(snap->getSnapNumber());
        snap->setShadowCopyId(shadow.c_str());
        char text[] = "engine state";
        snap->setMetaData(60, text);
        snap->setFlag(0x400);
        if (snap->setStatus(static_cast<KXSO::SnapStatus>(24)) != 0)
            ++failed;
    }
    return failed == 0 ? 0 : failed == a_count ? 1 : 2;
}
