#pragma once

// The platform kind a media-management client is built with, from this
// process's instance: 1 media server (bit 0x1), else 2 client (bit 0x2),
// else 4.
int mmSnapPlatformKind();
