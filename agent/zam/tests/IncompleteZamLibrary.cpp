// A loadable library that is no identity library: one function of seven.

extern "C" __attribute__((visibility("default"))) void* ZAM_createRef(void*, int)
{
    return reinterpret_cast<void*>(1);
}
