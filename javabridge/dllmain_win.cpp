// The library's Windows entry point: nothing to do on process or thread attach or detach.
// C linkage, so that the loader finds this one and not the runtime's default.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
