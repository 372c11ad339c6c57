# The JPEG engines: Debian's libjpeg-turbo source (unpacked by scripts/fetch-jpeg-source.sh) built
# twice with ExternalProject, static and position-independent: for 8-bit samples with nasm SIMD, and
# with WITH_12BIT=1 (where libjpeg-turbo leaves SIMD and arithmetic coding out). Each archive's
# symbols get a prefix of their own, so both link into the module beside each other and beside any
# libjpeg a host or a test brings. fmt_jpeg8 and fmt_jpeg12 are the imported archives; the generated
# headers fmtjpeg8.h and fmtjpeg12.h give each its libjpeg API.
include(ExternalProject)

set(FMT_JPEG_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/build/deps/libjpeg-turbo" CACHE PATH
    "Unpacked libjpeg-turbo source package")
# A fresh clone has none yet: the first configure fetches it (once; needs the Debian archive, no root).
if(NOT EXISTS "${FMT_JPEG_SOURCE_DIR}/CMakeLists.txt")
  message(STATUS "Fetching the libjpeg-turbo source package into ${FMT_JPEG_SOURCE_DIR}")
  execute_process(COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/fetch-jpeg-source.sh ${FMT_JPEG_SOURCE_DIR}
                  RESULT_VARIABLE FMT_JPEG_FETCHED)
  if(NOT FMT_JPEG_FETCHED EQUAL 0 OR NOT EXISTS "${FMT_JPEG_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No libjpeg-turbo source in ${FMT_JPEG_SOURCE_DIR}, and scripts/fetch-jpeg-source.sh "
                        "could not fetch it (see above); or point FMT_JPEG_SOURCE_DIR at an unpacked source tree")
  endif()
endif()

set(FMT_JPEG_ENGINE_ARGS
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DENABLE_SHARED=OFF
  -DENABLE_STATIC=ON
  -DWITH_TURBOJPEG=OFF
  # The SIMD dispatch keeps its processor check in globals that are thread-local only when
  # TurboJPEG is built; without this, the first decodes on several threads race on them.
  -DTHREAD_LOCAL=__thread)
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND FMT_JPEG_ENGINE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
# Instrumented builds instrument the engines' C code too (CMAKE_C_FLAGS does not reach nasm), so
# that the fuzzers' coverage and the sanitizers see inside them.
if(FMT_SANITIZER_FLAGS)
  list(JOIN FMT_SANITIZER_FLAGS " " flags)
  list(JOIN FMT_SANITIZER_LINK_FLAGS " " link_flags)
  list(APPEND FMT_JPEG_ENGINE_ARGS "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
endif()

# C names in 32-bit Windows objects begin with an underscore.
set(FMT_C_SYMBOL_PREFIX "")
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(FMT_C_SYMBOL_PREFIX "_")
endif()

# fmt_jpeg_engine(BITS ...cmake arguments): target fmt_jpeg${BITS}; its programs (djpeg, cjpeg) land
# in jpeg${BITS}/bin for the tests.
function(fmt_jpeg_engine bits)
  set(root ${CMAKE_BINARY_DIR}/jpeg${bits})
  set(archive ${root}/lib/libfmtjpeg${bits}.a)
  set(header ${root}/include/fmtjpeg${bits}.h)
  ExternalProject_Add(jpeg${bits}_engine
    SOURCE_DIR ${FMT_JPEG_SOURCE_DIR}
    BINARY_DIR ${root}/build
    INSTALL_DIR ${root}
    # libjpeg-turbo resolves relative install folders against its build folder.
    CMAKE_ARGS ${FMT_JPEG_ENGINE_ARGS} -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=<INSTALL_DIR>/lib
               -DCMAKE_INSTALL_BINDIR=<INSTALL_DIR>/bin -DCMAKE_INSTALL_INCLUDEDIR=<INSTALL_DIR>/include ${ARGN}
    BUILD_BYPRODUCTS ${archive}
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  ExternalProject_Add_Step(jpeg${bits}_engine rename
    DEPENDEES install
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY} -DARCHIVE=${root}/lib/libjpeg.a
            -DOUTPUT=${archive} -DPREFIX=fmtjpeg${bits}_ -DSYMBOL_PREFIX=${FMT_C_SYMBOL_PREFIX} -DHEADER=${header}
            -P ${PROJECT_SOURCE_DIR}/cmake/RenameJpegSymbols.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/RenameJpegSymbols.cmake
    BYPRODUCTS ${archive} ${header})
  file(MAKE_DIRECTORY ${root}/include)
  add_library(fmt_jpeg${bits} STATIC IMPORTED GLOBAL)
  set_target_properties(fmt_jpeg${bits} PROPERTIES IMPORTED_LOCATION ${archive}
                        INTERFACE_INCLUDE_DIRECTORIES ${root}/include)
  add_dependencies(fmt_jpeg${bits} jpeg${bits}_engine)
  set(FMT_DJPEG${bits} ${root}/bin/djpeg PARENT_SCOPE)
  set(FMT_CJPEG${bits} ${root}/bin/cjpeg PARENT_SCOPE)
endfunction()

fmt_jpeg_engine(8 -DWITH_12BIT=OFF -DREQUIRE_SIMD=ON)
fmt_jpeg_engine(12 -DWITH_12BIT=ON)
