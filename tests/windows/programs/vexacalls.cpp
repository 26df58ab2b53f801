// Loads the register driver by path, as the relay host does, and creates and releases its
// interface N times: every one a pair of lines in the simulated driver's call log.
//   vexacalls <driver> <N>

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexacalls <driver> <N>\n");
        return 2;
    }
    const HMODULE library = ::LoadLibraryA(argv[1]);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %lu\n", argv[1], ::GetLastError());
        return 2;
    }
    using Create = void *(*)(int);
    using Release = void (*)(void **);
    const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void *>(::GetProcAddress(library, "CreateVexaInterface")));
    const auto release = reinterpret_cast<Release>(
        reinterpret_cast<void *>(::GetProcAddress(library, "ReleaseVexaInterface")));
    if (!create || !release) {
        std::fprintf(stderr, "%s has not the driver's exports\n", argv[1]);
        return 2;
    }
    for (int i = std::atoi(argv[2]); i > 0; --i) {
        void *object = create(14);
        release(&object);
    }
    return 0;
}
