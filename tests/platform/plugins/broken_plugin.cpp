// A plug-in that needs a symbol nobody provides: loading must fail at once.
extern "C" int kxtest_symbol_nobody_provides(int);

extern "C" __attribute__((visibility("default"))) int kxtest_call(int a_value)
{
    return kxtest_symbol_nobody_provides(a_value);
}
