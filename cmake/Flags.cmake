# Compiler settings shared by every target.
#
# The encoder's output bits must not depend on compiler or optimisation
# level: no fast-math family, no FMA contraction, SSE2 scalar maths on x86-64
# (never x87 excess precision).
set(MPEG_WARNINGS -Wall -Wextra -Wshadow -Wno-unused-parameter)
if(MPEG_WERROR)
  list(APPEND MPEG_WARNINGS -Werror)
endif()
set(MPEG_FP_FLAGS -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND MPEG_FP_FLAGS -msse2 -mfpmath=sse)
endif()
add_compile_options(${MPEG_WARNINGS} ${MPEG_FP_FLAGS})

# MPEG_SIMD=1 compiles the vector paths beside their plain twins, which give
# the same bits; MPEG_SIMD=0 compiles the plain twins alone. Code tests it as
# "#if MPEG_SIMD && defined(__SSE2__)".
if(MPEG_SIMD)
  add_compile_definitions(MPEG_SIMD=1)
else()
  add_compile_definitions(MPEG_SIMD=0)
endif()

# Internal code is hidden; each plug-in exports only its version-script names.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(MPEG_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MPEG_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  # Every library is built with the fuzzer's coverage hooks and the
  # sanitizers; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(MPEG_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# One internal static library per core folder, all sources of the folder.
function(mpeg_core_library name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
endfunction()

# A plug-in's list of exports (<target>.exports beside its sources: ordinal
# or "-", name, type) gives its version script and its export list header,
# <target>_exports.inc in ${MPEG_EXPORTS_DIR}, which holds one
# VELM_ORDINAL_EXPORT(ordinal, name, type) or VELM_EXTRA_EXPORT(name, type)
# per export.
set(MPEG_EXPORTS_DIR ${CMAKE_BINARY_DIR}/exports)
function(mpeg_export_list target listfile)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${listfile})
  file(STRINGS ${listfile} _lines REGEX "^[0-9-]")
  set(MPEG_EXPORT_LIBRARY ${target}.so)
  file(RELATIVE_PATH MPEG_EXPORT_SOURCE ${PROJECT_SOURCE_DIR} ${listfile})
  set(MPEG_EXPORT_MAP_NAMES "")
  set(MPEG_EXPORT_ENTRIES "")
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "^([0-9]+|-)[ \t]+([A-Za-z_][A-Za-z_0-9]*)[ \t]+(.+)$")
      message(FATAL_ERROR "${listfile}: cannot read the line \"${_line}\"")
    endif()
    set(_ordinal ${CMAKE_MATCH_1})
    set(_name ${CMAKE_MATCH_2})
    string(STRIP "${CMAKE_MATCH_3}" _type)
    string(APPEND MPEG_EXPORT_MAP_NAMES "    ${_name};\n")
    if(_ordinal STREQUAL "-")
      string(APPEND MPEG_EXPORT_ENTRIES "VELM_EXTRA_EXPORT(${_name}, ${_type})\n")
    else()
      string(APPEND MPEG_EXPORT_ENTRIES "VELM_ORDINAL_EXPORT(${_ordinal}, ${_name}, ${_type})\n")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_script.map.in ${MPEG_EXPORTS_DIR}/${target}.map @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/export_list.inc.in ${MPEG_EXPORTS_DIR}/${target}_exports.inc @ONLY)
endfunction()

# A plug-in folder's sources are compiled once, as an object library; from
# those objects come an internal static library (for the tests and the fuzz
# targets) and the shared plug-in itself, exporting exactly the names of its
# list of exports. -Bsymbolic binds the plug-in's own calls of its exports to
# itself, so a host that loads both plug-ins with global scope never crosses
# them.
function(mpeg_plugin target libname)
  mpeg_export_list(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${target}.exports)
  set(_map ${MPEG_EXPORTS_DIR}/${target}.map)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${libname}_objects OBJECT ${_src})
  target_include_directories(${libname}_objects PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                             ${MPEG_EXPORTS_DIR})
  target_link_libraries(${libname}_objects PUBLIC ${ARGN})
  add_library(${libname} STATIC $<TARGET_OBJECTS:${libname}_objects>)
  target_include_directories(${libname} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                             ${MPEG_EXPORTS_DIR})
  target_link_libraries(${libname} PUBLIC ${ARGN})
  add_library(${target} SHARED $<TARGET_OBJECTS:${libname}_objects>)
  target_link_libraries(${target} PRIVATE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${target}
    LIBRARY_OUTPUT_DIRECTORY ${MPEG_PLUGIN_DIR}
    LINK_DEPENDS ${_map})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${_map} -Wl,-z,defs -Wl,-Bsymbolic)
  add_dependencies(${target} mpeg_data_file)
endfunction()

# A libFuzzer target (MPEG_FUZZ builds only): one source driving a plug-in
# through its exports, linked with the plug-in's static library. The target
# lands in fuzz/ of the build tree beside a copy of MPEG.DAT, which a
# statically linked plug-in reads beside the running program.
function(mpeg_fuzz_target name source)
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${ARGN} ${CMAKE_DL_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MPEG_FUZZ_DIR})
  add_dependencies(${name} mpeg_fuzz_data_file)
  add_dependencies(mpeg_fuzz_targets ${name})
endfunction()
