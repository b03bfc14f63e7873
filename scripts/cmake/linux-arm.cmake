# Cross build for Linux on 32-bit ARM, armhf (scripts/tools.sh linux-arm
# installs the tools).
set(GLYPH_CODEC_TARGET linux-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
