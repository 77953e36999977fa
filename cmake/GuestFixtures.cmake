# AArch64 Android guest libraries built from the project's own C sources with clang, so that
# tests run real guest code through the loader exactly as the game's libraries are run.
find_program(TVN_GUEST_CC NAMES clang-14 clang REQUIRED)
set(TVN_GUEST_OUT_DIR ${CMAKE_BINARY_DIR}/guest)
set(TVN_GUEST_TARGET aarch64-linux-android31)

# Only the Khronos API headers of the host are visible to guest code: never its C library's.
set(TVN_GUEST_KHRONOS_DIR ${CMAKE_BINARY_DIR}/guest-khronos-include)
file(MAKE_DIRECTORY ${TVN_GUEST_KHRONOS_DIR})
foreach(header GLES2/gl2.h GLES3/gl3.h EGL/egl.h KHR/khrplatform.h)
  get_filename_component(dir ${header} DIRECTORY)
  find_path(TVN_KHRONOS_${dir}_INCLUDE_DIR ${header} PATHS /usr/include NO_DEFAULT_PATH REQUIRED)
  if(NOT EXISTS ${TVN_GUEST_KHRONOS_DIR}/${dir})
    file(CREATE_LINK ${TVN_KHRONOS_${dir}_INCLUDE_DIR}/${dir} ${TVN_GUEST_KHRONOS_DIR}/${dir} SYMBOLIC)
  endif()
endforeach()
# Guest code also sees the JNI header of android-libnativehelper-dev.
find_path(TVN_GUEST_JNI_DIR jni.h PATHS /usr/include/android/nativehelper NO_DEFAULT_PATH REQUIRED)

# Looked up once, not per fixture: clang's resource folder (its own stddef.h, stdarg.h, ...)
# and the project's guest headers, on which every fixture depends.
execute_process(COMMAND ${TVN_GUEST_CC} -print-resource-dir
                OUTPUT_VARIABLE TVN_GUEST_RESOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(GLOB TVN_GUEST_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/guest/include/*.h)

add_custom_target(guest_fixtures ALL)

# tvn_add_guest_library(<name> SOURCES <files...> [FLAGS <extra flags...>] [LINK <fixtures...>])
# produces ${TVN_GUEST_OUT_DIR}/lib<name>.so and appends it to the guest_fixtures target.
# LINK names earlier fixtures the library is linked against (its DT_NEEDED entries).
function(tvn_add_guest_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;FLAGS;LINK" ${ARGN})
  set(out ${TVN_GUEST_OUT_DIR}/lib${name}.so)
  set(sources)
  set(local_headers)
  foreach(src ${ARG_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
    # The headers beside a source (the demo game's own, for example) are its dependencies too.
    get_filename_component(dir ${abs} DIRECTORY)
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
    list(APPEND local_headers ${headers})
  endforeach()
  list(REMOVE_DUPLICATES local_headers)
  set(linked)
  foreach(lib ${ARG_LINK})
    list(APPEND linked ${TVN_GUEST_OUT_DIR}/lib${lib}.so)
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TVN_GUEST_OUT_DIR}
    COMMAND ${TVN_GUEST_CC} --target=${TVN_GUEST_TARGET} -O2 -fPIC -ffreestanding -nostdlib
            -nostdinc -isystem ${TVN_GUEST_RESOURCE_DIR}/include
            -isystem ${PROJECT_SOURCE_DIR}/tests/guest/include
            -isystem ${TVN_GUEST_JNI_DIR}
            -isystem ${TVN_GUEST_KHRONOS_DIR}
            -fno-stack-protector -mno-outline-atomics -shared -fuse-ld=lld -Wl,-z,undefs
            -Wl,--hash-style=both -Wl,-soname,lib${name}.so ${ARG_FLAGS} -o ${out} ${sources} ${linked}
    DEPENDS ${sources} ${local_headers} ${TVN_GUEST_HEADERS} ${linked}
    COMMENT "Guest fixture lib${name}.so"
    VERBATIM)
  add_custom_target(guest_lib_${name} DEPENDS ${out})
  add_dependencies(guest_fixtures guest_lib_${name})
endfunction()
