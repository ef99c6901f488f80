#pragma once

#include "KxSnapExport.h"

namespace KXSO {

// Small status values of volumes and snapshots kept on the host's disk under
// "<home>/KX_SnapStatus/<kind>/<id>/", so that they outlive the process:
// one integer ("S<value>", an empty file) and numbered texts ("V<slot>").
// Nothing is held in memory; writers of the host are serialised by a
// host-wide lock. Failures of the file system throw KxException.
class KXSNAP_API LocalStatus {
public:
    enum Item_t { ITEM_VOLUME = 1, ITEM_SNAP = 2 };

    LocalStatus() = default;

    // A value of 0 or more becomes the item's integer; a negative one
    // clears the item with all its texts. False when clearing failed.
    bool set(Item_t a_kind, int a_id, int a_value);
    // The item's integer, 0 when none is stored.
    int get(Item_t a_kind, int a_id);
    // Stores a text in slot a_slot; a null or empty text deletes the slot.
    bool set(Item_t a_kind, int a_id, int a_slot, const char* a_text);
    // Copies slot a_slot into a_buffer. 0 when copied or absent (the buffer
    // then holds ""), or the text's size when a_bufferLength cannot hold it
    // with its terminating zero; a text of INT_MAX bytes or more throws.
    int get(Item_t a_kind, int a_id, int a_slot, int a_bufferLength, char* a_buffer);
};

} // namespace KXSO
