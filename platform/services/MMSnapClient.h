#pragma once

#include <memory>

#include "KXMMSnapAPI.h"

// The media-management client for one look-up at the central server, of
// the kind this host's platform type asks for (1 media server, else 2
// client, else 4). Nothing is kept between look-ups.
std::unique_ptr<KXMMSnapAPI> newMMSnapClient();
