# Compiler settings shared by every target of the project.

find_program(VESK_CCACHE ccache)
if(VESK_CCACHE)
  # A fresh clone in another folder still hits the cache: paths are made
  # relative to the source tree before they are hashed.
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${VESK_CCACHE})
endif()

# The layers' static libraries are thin archives: they name their objects
# instead of copying them, so a build folder does not hold every object twice
# (several gigabytes in the sanitizer build).
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")

add_library(vesk_options INTERFACE)
target_compile_options(vesk_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
target_compile_definitions(vesk_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE
  BOOST_JSON_NO_LIB
  BOOST_URL_NO_LIB)

# GCC 12's optimizer past -O1 reads libstdc++'s string appends as
# overlapping copies (GCC bug 105651): -Wrestrict then fires inside
# <bits/char_traits.h> for plain concatenations all over the tree.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vesk_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()

if(VESK_SANITIZE)
  target_compile_options(vesk_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vesk_options INTERFACE -fsanitize=address,undefined)
endif()
if(VESK_TSAN)
  target_compile_options(vesk_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vesk_options INTERFACE -fsanitize=thread)
  # Compiled into every program, so the children that tests start (which get
  # an environment of the test's choosing) know the suppressions too.
  target_sources(vesk_options INTERFACE ${PROJECT_SOURCE_DIR}/cmake/tsan_suppressions.cpp)
endif()

# Collects the sources of one layer: every .cpp below its folder. Listing by
# folder keeps concurrent work on separate subsystems from colliding in here.
function(vesk_layer_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# One library per layer. A layer that has no sources yet is an interface
# library, so the targets above it link the same way in every state.
function(vesk_add_layer name dir)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  vesk_layer_sources(_srcs ${dir})
  foreach(pattern IN LISTS L_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_PUBLIC} ${L_PRIVATE})
  endif()
endfunction()

# For the targets whose sources hold Asio coroutines. GCC 12 and 13 read a
# coroutine frame as freed by a mismatched operator delete, though Asio's
# frame allocator allocates and frees it itself (a false positive).
function(vesk_allow_coroutine_frames target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
endfunction()

# Silences `warning` in `files` (of the calling folder) for GCC 12 optimized
# builds only, where its flow analysis reports false positives in the
# standard headers that the -O1 builds, which fail on any warning, do not.
function(vesk_gcc12_optimizer_false_positive warning)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-Wno-${warning}>)
  endif()
endfunction()
