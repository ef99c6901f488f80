// A tiny plug-in: a version entry point and one that does some work.
extern "C" {

__attribute__((visibility("default"))) int kxso_version(short* a_major, short* a_minor, short* a_build)
{
    *a_major = 1;
    *a_minor = 2;
    *a_build = 3;
    return 0;
}

__attribute__((visibility("default"))) int kxtest_add(int a_left, int a_right) { return a_left + a_right; }
}
