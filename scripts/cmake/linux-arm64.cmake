# Cross build for Linux on arm64 (scripts/tools.sh linux-arm64 installs the tools).
set(GLYPH_CODEC_TARGET linux-arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
