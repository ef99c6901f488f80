// The Celerra management library: the NAS utility only loads and unloads it.
extern "C" int testVendraskLoaded() { return 1; }
