# Cross build for Linux (glibc) on another CPU with Debian's
# crossbuild-essential-<arch>; the tests run under qemu-user through
# CMAKE_CROSSCOMPILING_EMULATOR. The target's triplet, CPU and qemu binary
# come from scripts/targets.json; the including file names the target:
#   set(GLYPH_CODEC_TARGET linux-arm64)
#   include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
file(READ "${CMAKE_CURRENT_LIST_DIR}/../targets.json" _glyph_targets)
string(JSON _glyph_triplet GET "${_glyph_targets}" "${GLYPH_CODEC_TARGET}" triplet)
string(JSON _glyph_processor GET "${_glyph_targets}" "${GLYPH_CODEC_TARGET}" processor)
string(JSON _glyph_qemu GET "${_glyph_targets}" "${GLYPH_CODEC_TARGET}" qemu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_glyph_processor})

set(CMAKE_C_COMPILER ${_glyph_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_glyph_triplet}-g++)
set(CMAKE_STRIP ${_glyph_triplet}-strip)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_glyph_qemu} -L /usr/${_glyph_triplet})

# Libraries and headers from the cross root only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_glyph_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
