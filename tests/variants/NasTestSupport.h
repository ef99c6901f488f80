#pragma once

#include <string>

#include "CaptureLog.h"
#include "FakeAppManager.h"
#include "FakeMMSnapService.h"
#include "SMControlHostInfo.h"

// A client and its control host as the central server and the application
// manager answer for NAS identifiers: client 7, array "arr9" on host
// "isi-host" (control host 31), network host name "client7.net".
struct NasClient {
    static constexpr unsigned kClientId = 7;

    NasClient()
    {
        apps.clientNames[kClientId] = "client7";
        apps.clientHostNames[kClientId] = "client7.net";
        service.onGetControlHostByClientId = [this](int a_clientId, SMControlHostInfo& a_host, MMSnapReply& a_reply) {
            if (!withControlHost || a_clientId != static_cast<int>(kClientId)) {
                a_reply.code = 1;
                a_reply.text = "no control host";
                return false;
            }
            a_host.setControlHostId(31);
            a_host.setSMArrayId("arr9");
            a_host.setSMHostName("isi-host");
            return true;
        };
    }

    bool withControlHost = true;
    FakeAppManager apps;
    FakeMMSnapService service;
};
