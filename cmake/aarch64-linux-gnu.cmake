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

# ISA-L's arm64 packages cannot be installed beside the host's: Debian 12
# does not make them Multi-Arch co-installable, and libisal2:arm64 would
# replace libisal-dev. scripts/test-arm64 unpacks them into ISAL_ROOT
# instead (by default isal-root in the build tree), with a libisal.pc
# whose prefix is that directory. The build then records the directory as
# the converter's run path, where the loader under qemu finds libisal.so.2.
if(NOT DEFINED ISAL_ROOT)
  set(ISAL_ROOT ${CMAKE_BINARY_DIR}/isal-root)
endif()
# A try_compile project reads this file again, in the same process and with
# a build tree of its own: it must set the same search path, or the one
# left behind for the project's pkg_check_modules misses ISA-L.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ISAL_ROOT)
if(NOT EXISTS ${ISAL_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig/libisal.pc)
  message(WARNING "no arm64 ISA-L in ${ISAL_ROOT}: scripts/test-arm64 unpacks it there")
endif()
# The host's pkg-config, reading only the arm64 packages' files.
set(ENV{PKG_CONFIG_LIBDIR}
  ${ISAL_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Test executables, and the converter the tests spawn, run through this.
# -L gives the emulator the arm64 loader and libc.
find_program(ANYMAP_QEMU_AARCH64 qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ANYMAP_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
