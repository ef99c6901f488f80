#pragma once

#include <string>
#include <vector>

#include "KXSnapUNIXTypes.h"

// The mount-option filter: options a site's skip list names are dropped,
// then a configured edit script may rewrite what is left. The phase (1 the
// mount of a snapshot, 2 the remount after a revert) picks the built-in
// defaults (defaultSnapMountOptionFilter, defaultRevertMountOptionFilter)
// and is handed to the script. KXSnapOSUtilUNIX::UpdateMountOptions runs
// both steps.

// Fills a_skip (replacing it) with the option prefixes to drop: common, NFS,
// OCFS "heartbeat", per type; each trimmed of blanks and tabs.
void GetMountOptionsFilter(std::vector<std::string>& a_skip, const std::string& a_mountPath,
                           const std::string& a_fsType, MountPhase a_phase);

// The options without those that an entry of the skip list begins
// (ignoring letter case).
std::string FilterMountOptions(const std::string& a_mountPath, const std::string& a_options,
                               const std::string& a_fsType, MountPhase a_phase);

// The options as the program that "sEditMountOptions" names rewrites them
// (its arguments: phase, type, mount path, options), or unchanged.
std::string EditMountOptions(const std::string& a_mountPath, const std::string& a_options,
                             const std::string& a_fsType, MountPhase a_phase);
