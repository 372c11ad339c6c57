# Toolchain for the 32-bit build on a Debian amd64 machine with the i386 development packages. The
# multiarch folders come from the compiler (g++-multilib), not from a fixed name.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
execute_process(COMMAND cc -m32 -print-multiarch OUTPUT_VARIABLE FMT_M32_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
execute_process(COMMAND cc -print-multiarch OUTPUT_VARIABLE FMT_HOST_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT FMT_M32_MULTIARCH)
  message(FATAL_ERROR "cc -m32 names no multiarch folder: install g++-multilib (scripts/install-deps.sh test)")
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${FMT_M32_MULTIARCH})
set(CMAKE_FIND_ROOT_PATH /usr/lib/${FMT_M32_MULTIARCH})
if(FMT_HOST_MULTIARCH AND NOT FMT_HOST_MULTIARCH STREQUAL FMT_M32_MULTIARCH)
  set(CMAKE_IGNORE_PATH /usr/lib/${FMT_HOST_MULTIARCH})
endif()
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${FMT_M32_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
