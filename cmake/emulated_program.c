/* Runs a cross-built program under the emulator, for tests that spawn it:
   without binfmt_misc the host cannot execute it directly. Built for the
   host. The caller's argv[0] goes on to the program (qemu's -0), so a
   program that names itself after argv[0] says the same as when native.
   ANYMAP_EMULATOR_WORDS (the emulator and its options, as C strings) and
   ANYMAP_PROGRAM come from the build. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static const char* const emulator[] = {ANYMAP_EMULATOR_WORDS};

int main(int argc, char** argv)
{
    const int count = (int)(sizeof emulator / sizeof emulator[0]);
    char** words = calloc((size_t)(count + argc + 4), sizeof *words);
    if (!words)
        return 127;
    int n = 0;
    for (int i = 0; i < count; ++i)
        words[n++] = (char*)emulator[i];
    words[n++] = (char*)"-0";
    words[n++] = argv[0];
    words[n++] = (char*)ANYMAP_PROGRAM;
    for (int i = 1; i < argc; ++i)
        words[n++] = argv[i];
    words[n] = NULL;
    execv(emulator[0], words);
    perror(emulator[0]);
    return 127;
}
