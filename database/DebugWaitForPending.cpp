// Until the UNIX host road's pause points land, the ASM frame's pause point
// does nothing; the host road's definition replaces this weak one.
__attribute__((weak)) void DebugWaitFor(const char*, int) {}
