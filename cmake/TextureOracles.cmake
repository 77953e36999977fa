# Independent decoders that the texture decoders are checked and measured against: libETC1
# (android-libetc1-dev, no pkg-config: its own folder under the multiarch library folder) and
# libsquish (libsquish-dev).
# Included by the tests and the benchmarks; the target is made once.
include_guard(GLOBAL)
find_library(TVN_ETC1_LIBRARY ETC1 PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH REQUIRED)
find_library(TVN_SQUISH_LIBRARY squish REQUIRED)
add_library(tvn_texture_oracles INTERFACE)
target_link_libraries(tvn_texture_oracles INTERFACE ${TVN_ETC1_LIBRARY} ${TVN_SQUISH_LIBRARY})
