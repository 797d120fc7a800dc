# Cross build for arm64 with Debian's cross compiler and the arm64 -dev
# packages of its multiarch layout; the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch keeps arm64 libraries in /usr/lib/aarch64-linux-gnu beside the
# host's, and shares /usr/include: naming the architecture is what makes
# find_package look there and not in the host's directory.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The host's pkg-config, reading only the arm64 packages' files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Test executables, and the converter the tests spawn, run through this.
# -L gives the emulator the arm64 loader and libc.
find_program(ANYMAP_QEMU_AARCH64 qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ANYMAP_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
