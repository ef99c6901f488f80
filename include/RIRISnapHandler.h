#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KxSnapExport.h"

class EvEvent;
class RIRISnapHandlerInternal;
class QLSnapOpStat;
class SMDFMReportInfo;
class SMDataSetAndMemberPruneInfo;
class SMSnapShotEngineInfo;
class SMVolSnapInfo;
class SMVolSnapInfo2;

// The media-side snapshot handler: runs one job phase per call on a media
// server or proxy host. A thin facade over its one implementation object;
// one request at a time per handler.
class KXSNAP_API RIRISnapHandler {
public:
    RIRISnapHandler();
    virtual ~RIRISnapHandler();
    RIRISnapHandler(const RIRISnapHandler&) = delete;
    RIRISnapHandler& operator=(const RIRISnapHandler&) = delete;

    // Creates the implementation object; false when there is none.
    bool init();

    // The logger every line of the handler goes through; null: its own.
    // The caller keeps it alive while the handler uses it.
    void setLogger(const EvEvent* a_logger);
    // The code of the latest failure (kept across requests).
    int getErrCode();
    // The same code, with its catalogue text into a_text.
    int getErrCodeAndStr(std::string& a_text);
    // The record of an engine from the central server's engine list.
    bool getEngineInfoByEngineID(int a_engineId, SMSnapShotEngineInfo& a_engine);

    // Job phases on this host. Each answers whether it succeeded; status,
    // error code and text and the volumes' mount status are on the record.
    bool prepareVolumeSnaps(SMVolSnapInfo& a_job);
    bool preCreateVolumeSnaps(SMVolSnapInfo& a_job);
    bool createVolumeSnaps(SMVolSnapInfo& a_job);
    bool postCreateVolumeSnaps(SMVolSnapInfo& a_job);
    bool deleteVolumeSnaps(SMVolSnapInfo& a_job);
    bool revertVolumeSnaps(SMVolSnapInfo& a_job);
    bool reconVolumeSnaps(SMVolSnapInfo& a_job);
    bool execVolumeSnaps(SMVolSnapInfo& a_job);
    // Writes the record to the central server.
    bool updateVolSnapInfo(SMVolSnapInfo& a_job);
    bool processVPDInfo(SMVolSnapInfo& a_job);
    bool updateVolumeProgress(std::vector<std::shared_ptr<QLSnapOpStat>>& a_stats, const int& a_count);

    // Maps and mounts a job's snapshots on this host; the two-argument form
    // says whether the map step runs.
    bool mountVolumes(SMVolSnapInfo& a_record);
    bool mountVolumes(SMVolSnapInfo& a_record, bool a_doMapSnaps);
    // Unmounts, removes the mount folders, unmaps (when asked) and removes
    // the host devices.
    bool unmountVolumes(SMVolSnapInfo& a_record);
    bool unmountVolumes(SMVolSnapInfo& a_record, bool a_doUnmapSnaps);
    // Replica snapshots of a job: prepare, create and delete.
    bool prepareRemoteSnaps(SMVolSnapInfo& a_job);
    bool createRemoteSnaps(SMVolSnapInfo& a_job);
    bool deleteRemoteSnaps(SMVolSnapInfo& a_job);
    // The array inventory of the request's one engine. True also when the
    // engine failed: the request's status says so.
    bool getArrayInfo(SMVolSnapInfo2& a_request);
    // Dataset report and prune requests; true once the engine ran.
    bool getDFMReportInfo(SMDFMReportInfo& a_report);
    bool pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo& a_request);

private:
    RIRISnapHandlerInternal* m_pInternal = nullptr;
};
