// The shared fakes are header-only; this unit gives the support library an object.
#include "CaptureLog.h"
#include "FakeAppManager.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeMMSnapService.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"
