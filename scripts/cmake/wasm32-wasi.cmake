# Cross build of the codec core to WebAssembly with Debian's clang 14,
# wasi-libc and libc++ for wasm32 (scripts/tools.sh wasm installs them):
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=scripts/cmake/wasm32-wasi.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(GLYPH_CODEC_WASM ON)

find_program(CMAKE_CXX_COMPILER NAMES clang++-14 REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Debian puts the wasi-libc headers and libraries under /usr.
set(CMAKE_SYSROOT /usr)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The WASI programs of a test build (-DGLYPH_CODEC_WASI_TESTS=ON) run under
# Node.js's WASI, through scripts/wasi-run.js; ctest and GoogleTest's test
# discovery start them that way. GLYPH_CODEC_NODE names another node.
find_program(GLYPH_CODEC_NODE NAMES node nodejs)
if(GLYPH_CODEC_NODE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GLYPH_CODEC_NODE} --no-warnings ${CMAKE_CURRENT_LIST_DIR}/../wasi-run.js)
endif()
