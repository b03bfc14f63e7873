# Cross build for Linux on s390x, a big-endian CPU (scripts/tools.sh
# linux-s390x installs the tools).
set(GLYPH_CODEC_TARGET linux-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
