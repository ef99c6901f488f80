#pragma once

// Marks what the shared library exports; everything else stays hidden.
#define KXSNAP_API __attribute__((visibility("default")))
