/*
 * Builds a snapshot engine record from its XDR counterpart, copying numbers directly and turning
 * null strings into empty ones.
 */
#include "SMSnapShotEngineInfo.h"

#include <cstdint>

namespace {

std::string text(const char* a_value) { return a_value ? std::string(a_value) : std::string(); }

}  // namespace

// Capabilities goes through uint32_t before it is widened. Where long has 64 bits, a wire value
// with the bits 0x80000000 becomes 0x0000000080000000; widened straight from a signed int it would
// become 0xFFFFFFFF80000000 and set 32 capability bits that were never sent.
SMSnapShotEngineInfo::SMSnapShotEngineInfo(MM_SMSnapShotEngineInfo const& a_xdr)
    : m_snapShotEngineId(a_xdr.SnapShotEngineId),
      m_snapVendorName(text(a_xdr.SnapVendorName)),
      m_snapEngineName(text(a_xdr.SnapEngineName)),
      m_snapEngineDLL(text(a_xdr.SnapEngineDLL)),
      m_version(text(a_xdr.Version)),
      m_snapEngineExePath(text(a_xdr.SnapEngineExePath)),
      // The wire carries the low half; it must not spread into the high half.
      m_capabilities(static_cast<long>(static_cast<uint32_t>(a_xdr.Capabilities))),
      m_snapShotEngineFlags(a_xdr.SnapShotEngineFlags),
      m_snapEngineType(a_xdr.SnapEngineType),
      m_mountCacheExpiryInterval(a_xdr.MountCacheExpiryInterval),
      m_mountStatusUpdateExpiryInterval(a_xdr.MountStatusUpdateExpiryInterval),
      m_reserveField1(a_xdr.ReserveField1),
      m_reserveField2(a_xdr.ReserveField2),
      m_reserveField3(a_xdr.ReserveField3),
      m_reserveField4(a_xdr.ReserveField4),
      m_reserveFieldStr(text(a_xdr.ReserveFieldStr))
{
}
