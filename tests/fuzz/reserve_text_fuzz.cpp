// Short list texts of the job: a control host's reserve text (fields that
// each end with "|"), read by the metro filter and by the array-controller
// look-up, and an engine's VPD page list. Every controller the look-up
// finds is an id the metro reader reads too.

#include <algorithm>
#include <vector>

#include "FuzzCheck.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMControlHostInfo.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    const std::vector<int> ids = metroIds(text);

    SMVolSnapInfo job;
    SMControlHostInfo host;
    host.setControlHostId(1);
    host.setReserveFieldStr(text);
    job.addControlHost(host);
    KXSnapOSUtilUNIX util;
    util.setVolSnapInfo(&job);
    std::vector<int> controllers;
    fuzzCheck(util.getArrayControllersByArrayNum(1, controllers) || text.empty(), "a reserve text is read");
    fuzzCheck(controllers.size() <= ids.size(), "no more controllers than reserve fields");
    for (int id : controllers)
        fuzzCheck(std::find(ids.begin(), ids.end(), id) != ids.end(), "a controller is one of the reserve ids");

    const std::vector<unsigned char> pages = vpdPageCodes(text);
    fuzzCheck(pages.size() == (text.empty() ? 0 : static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1),
              "one page code per comma-separated field");
    return 0;
}
