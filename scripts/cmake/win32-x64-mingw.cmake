# Cross build for Windows x64 with Debian's MinGW-w64 (g++-mingw-w64-x86-64,
# installed by scripts/tools.sh win32-x64). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
# The triplet comes from scripts/targets.json.
file(READ "${CMAKE_CURRENT_LIST_DIR}/../targets.json" _glyph_targets)
string(JSON _glyph_triplet GET "${_glyph_targets}" win32-x64 triplet)
string(JSON CMAKE_SYSTEM_PROCESSOR GET "${_glyph_targets}" win32-x64 processor)

set(CMAKE_C_COMPILER ${_glyph_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_glyph_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_glyph_triplet}-windres)
set(CMAKE_STRIP ${_glyph_triplet}-strip)
set(CMAKE_DLLTOOL ${_glyph_triplet}-dlltool)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

set(CMAKE_FIND_ROOT_PATH /usr/${_glyph_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
