#pragma once

#include <string>

#include "LVM.h"

// The volume group an LVM2 metadata text (as vgcfgbackup writes it)
// describes: its name and id, its physical volumes (by id, with the device
// the text hints at) and its visible logical volumes (by id, as
// /dev/<group>/<volume>, with the physical volumes their segments use,
// through mirror and RAID images). Every object's old_uuid is its uuid; the
// text is kept as the group's metadata. Throws KxException (-1) when the
// text holds no group.
LVM::VG parseLVM2Metadata(const std::string& a_text, const std::string& a_vendor);
