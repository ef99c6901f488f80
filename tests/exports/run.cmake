# Checks the dynamic symbol table of the shared library: the exported
# classes are there, the library's internal helpers are not.
execute_process(COMMAND nm -D -C --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
foreach(wanted IN ITEMS "CRoString::Format" "CRoError::AsString" "FXErrorUtil::ErrorMM"
                        "KXPlatformInfo::getRegInt" "EvDebug::DebugLvl" "KxLogWrite"
                        "KXSnapOSUtil::getInstance" "KXMMSnapAPI::getErrCodeAndString"
                        "KXSO::LocalStatus::set" "typeinfo for KXSO::KXOSUtil"
                        "KXSOSnapInfo::getSnapUUIDv3" "KXSOSnapInfo::snapCSLock" "typeinfo for KXSO::SnapInfo"
                        "KXSnapEngine::getInstance" "KXSnapEngine::m_oCS" "KxSnapLockQueue::Lock"
                        "KxMonitor::wait" "CTimeStamp::Now" "lockMap" "lockRevert"
                        "RIRISnapHandler::getErrCodeAndStr" "KXMultiHostArbiter::WhatNext"
                        "KXMultiHostArbiter_instance_inited" "__default_ddr_tbl")
  string(FIND "${symbols}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported: ${wanted}")
  endif()
endforeach()
foreach(hidden IN ITEMS "configStore()" "logSink()" "ScopedConfigStore" "ScopedLogSink"
                        "mmSnapService()" "appManager()" "chooseOSUtilVariant" "ScopedOSUtilMaker"
                        "formatString(" "deformatString(" "deviceNodes()" "tesselDirectory()"
                        "pullInstall()" "newMMSnapClient" "newEngineSnapInfo"
                        "RIRISnapHandlerInternal::")
  string(FIND "${symbols}" "${hidden}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "exported but internal: ${hidden}")
  endif()
endforeach()
# The OS utility's SCSI, remote and call-back services and their stand-ins.
foreach(wanted IN ITEMS "CleanupSnapMounts" "KXSOInterface::mountVolumes" "typeinfo for KXSOInterfaceBase"
                        "KXSnapOSUtilGetiSCSIIQN" "parseJSONString" "isColon" "KXSO::getEngineByEngineID"
                        "KXSnapOSUtil::doSCSIInquiry" "KXSnapOSUtil::executeOnRemoteSnapHandler"
                        "KXSO::KXOSUtil::getEngineInfoByEngineID" "CKxNetwork::Attach_RemoteService"
                        "KxDeviceTree::getDevice" "UXScsi::send"
                        "detachOracleDB" "detachDb2DB" "detachMySql" "detachPg" "detachHana"
                        "renameGlobalIniFile" "cleanupAppForTestEnvFileSystem" "FilterNFSOptions")
  string(FIND "${symbols}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported: ${wanted}")
  endif()
endforeach()
foreach(hidden IN ITEMS "scsiTransport()" "networkService()" "controlHostRecordText"
                        "RIRIVolSnapOperationReq")
  string(FIND "${symbols}" "${hidden}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "exported but internal: ${hidden}")
  endif()
endforeach()
# The UNIX utility's class state and the volume-manager and device-tree
# facades; their providers stay inside.
foreach(wanted IN ITEMS "KXSnapOSUtilUNIX::recreateVGMutex" "KXSnapOSUtilUNIX::LOGDEVICE_INLINE"
                        "typeinfo for KXSnapOSUtilUNIX" "LVM::getByVendor" "LVM_gpfs::vendor"
                        "KxDeviceTree::getParentDevice" "KxMPIO::isMPIODevice" "defaultSnapMountOptionFilter")
  string(FIND "${symbols}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported: ${wanted}")
  endif()
endforeach()
foreach(hidden IN ITEMS "lvmProvider()" "deviceTreeProvider()" "ScopedLVMProvider" "ScopedDeviceTreeProvider"
                        "DebugWaitFor(")
  string(FIND "${symbols}" "${hidden}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "exported but internal: ${hidden}")
  endif()
endforeach()
