#pragma once

#include <memory>

#include "KXMMSnapAPI.h"

// A media-management client for one look-up at the central server, of the
// kind this host's platform type calls for (1 media server, 2 client, 4
// anything else); nothing is kept between look-ups.
std::unique_ptr<KXMMSnapAPI> makeMMSnapClient();
