#pragma once

#include <cstdint>
#include <string>

class SMSnapInfo;
class SMSnapShotEngineInfo;
class SMVolSnapInfo;

// Snapshot flags (low 32 bits) and extended snapshot flags.
constexpr int kSnapFlagReplica = 0x01000000;
constexpr int kSnapFlagAsyncReplica = 0x02000000;
constexpr int kSnapFlagLoadOriginalEngine = 0x200000;
constexpr long kSnapFlagMetroMember = 0x400000000L;
constexpr long kSnapFlagMetroPrimary = 0x800000000L;
// Job snap-action flags: leave replicas, or primaries, out of the array.
constexpr int kActionSkipReplicas = 0x400000;
constexpr int kActionSkipPrimaries = 0x800000;
// Extended job snap-action flag: run the phase per engine and control host.
constexpr long kActionGrouped = 0x80000000L;
// Both engine capability bits: the engine leaves replicas out of the snap call.
constexpr int kCapReplicaOutOfSnap = 0x10000 | 0x400000;
// Volume flag that enables the SCSI-server route.
constexpr int kVolumeFlagSCSIServer = 0x20;

constexpr int kConnectionType4 = 4;
constexpr int kUnmapModeRetain = 1;
constexpr int kMetaTypeMetroLink = 61;
constexpr int kMetaTypeReplication = 90;
constexpr int kEngineVplex45 = 45;
constexpr int kEngineVplex46 = 46;
constexpr int kEngineSCSIServer = 70;
// A plug-in takes an array's count as a signed 16-bit number.
constexpr int kMaxPluginCount = 32767;

bool isReplica(const SMSnapInfo& a_snap);
bool isMetroMember(const SMSnapInfo& a_snap);
bool isMetroPrimary(const SMSnapInfo& a_snap);
// Operation-type-9 metro rules: some type-61 record names a metro secondary
// of the job; the last type-61 record's text is the number 5.
bool metroSecondaryLinked(const SMVolSnapInfo& a_job);
bool lastMetroLinkIsFive(const SMVolSnapInfo& a_job);
bool excludesReplicas(const SMSnapShotEngineInfo& a_engine);
// A prepare leaves out a snapshot of a VPLEX original engine on a backend
// array other than the job's reserve text.
bool skipForBackendArray(const SMSnapInfo& a_snap, int a_opType, const std::string& a_reserve);
