# The speech recogniser's library: whisper.cpp with ggml's CPU backend, from the sources
# scripts/fetch-whisper.sh puts in third_party/ (never committed).
#
# It is built once per machine and reused by every build folder and configuration (the sanitizer
# build links the same optimised, uninstrumented library): cmake/whisper_prebuild/ builds it into
# <cache>/whisper/<key>/, where the key covers the sources' version, the compilers, the form and
# both build files. A new version, compiler or setting gets a new key and is built anew; a prefix
# becomes visible (one rename) only once it is complete, so a build that was cut off is never
# linked.
#
# The program's form is portable: shared libraries and one CPU module per x86-64 level in the
# prefix's lib/, which the program finds beside libggml-base (src/whisper/cpu_backend.h) and the
# install puts in its private library folder. The benchmark also links a native form (static, for
# this machine's processor only) to compare against.
#
# <cache> is QUOREL_CACHE_DIR: by default $QUOREL_CACHE_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/quorel.
#
# quorel_import_whisper defines the imported target `whisper` (with whisper::ggml and
# whisper::ggml-base) and QUOREL_WHISPER_RUNTIME_FILES, the files to install beside each other;
# quorel_import_whisper_native defines `whisper_native`.

if(DEFINED ENV{QUOREL_CACHE_DIR} AND NOT "$ENV{QUOREL_CACHE_DIR}" STREQUAL "")
  set(quorel_default_cache "$ENV{QUOREL_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(quorel_default_cache "$ENV{XDG_CACHE_HOME}/quorel")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(quorel_default_cache "$ENV{HOME}/.cache/quorel")
else()
  set(quorel_default_cache "${CMAKE_BINARY_DIR}/quorel-cache")
endif()
set(QUOREL_CACHE_DIR "${quorel_default_cache}" CACHE PATH
    "Where builds share what they build once per machine (the whisper.cpp libraries)")

# `form` is "portable" or "native"; a native prefix also depends on the processor it is built on.
function(quorel_whisper_key source form out_key)
  if(EXISTS "${source}/.quorel-source")
    file(READ "${source}/.quorel-source" version)
    string(STRIP "${version}" version)
  else()
    # A tree not fetched by the script: its files are the version.
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${source}/*")
    list(SORT files)
    set(version "")
    foreach(file IN LISTS files)
      file(SHA256 "${file}" digest)
      string(APPEND version "${file}=${digest};")
    endforeach()
    string(SHA256 version "${version}")
  endif()
  set(processor "")
  if(form STREQUAL "native" AND EXISTS /proc/cpuinfo)
    file(STRINGS /proc/cpuinfo processor REGEX "^(model name|flags)" LIMIT_COUNT 2)
  endif()
  file(SHA256 "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" module_digest)
  file(SHA256 "${PROJECT_SOURCE_DIR}/cmake/whisper_prebuild/CMakeLists.txt" prebuild_digest)
  string(SHA256 key "${version}|${CMAKE_C_COMPILER}|${CMAKE_C_COMPILER_VERSION}|\
${CMAKE_CXX_COMPILER}|${CMAKE_CXX_COMPILER_VERSION}|${module_digest}|${prebuild_digest}|\
${form}|${processor}")
  string(SUBSTRING "${key}" 0 16 key)
  set(${out_key} "${key}" PARENT_SCOPE)
endfunction()

function(quorel_build_whisper source prefix form)
  set(work "${prefix}.partial")
  set(log "${work}.log")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  message(NOTICE "Building whisper.cpp (${form}) once for this machine into ${prefix} (log: ${log})")
  set(native OFF)
  if(form STREQUAL "native")
    set(native ON)
  endif()
  # Flags from the environment would change the object code behind the key's back.
  set(clean_env ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CXXFLAGS --unset=CPPFLAGS
      --unset=LDFLAGS)
  execute_process(
    COMMAND ${clean_env} ${CMAKE_COMMAND} -S "${PROJECT_SOURCE_DIR}/cmake/whisper_prebuild"
            -B "${work}/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
            "-DQUOREL_WHISPER_SOURCE_DIR=${source}" "-DQUOREL_WHISPER_NATIVE=${native}"
            "-DQUOREL_WHISPER_EXPORT=${work}/whisper-libraries.cmake"
    OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE result)
  if(result EQUAL 0)
    execute_process(
      COMMAND ${clean_env} ${CMAKE_COMMAND} --build "${work}/build" --target whisper
      OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE result)
  endif()
  if(NOT result EQUAL 0)
    file(READ "${log}" text)
    message(FATAL_ERROR "Building whisper.cpp failed (${result}); ${log}:\n${text}")
  endif()
  include("${work}/whisper-libraries.cmake")
  file(MAKE_DIRECTORY "${work}/prefix/lib" "${work}/prefix/include")
  if(QUOREL_WHISPER_KIND STREQUAL "shared")
    # Each shared library under its soname, which is what links and loads it.
    foreach(name whisper ggml ggml-base)
      list(POP_FRONT QUOREL_WHISPER_SHARED_FILES file)
      file(COPY_FILE "${file}" "${work}/prefix/lib/${QUOREL_WHISPER_LIB_${name}}")
    endforeach()
    file(COPY ${QUOREL_WHISPER_MODULE_FILES} DESTINATION "${work}/prefix/lib")
    set(names "set(QUOREL_WHISPER_LIB_ggml-cpu \"\")")
  else()
    file(COPY ${QUOREL_WHISPER_FILES} DESTINATION "${work}/prefix/lib")
    set(names "set(QUOREL_WHISPER_LIB_ggml-cpu \"${QUOREL_WHISPER_LIB_ggml-cpu}\")")
  endif()
  file(COPY "${source}/include/" "${source}/ggml/include/" DESTINATION "${work}/prefix/include")
  file(WRITE "${work}/prefix/whisper-libraries.cmake" "\
set(QUOREL_WHISPER_KIND \"${QUOREL_WHISPER_KIND}\")
set(QUOREL_WHISPER_LIB_whisper \"${QUOREL_WHISPER_LIB_whisper}\")
set(QUOREL_WHISPER_LIB_ggml \"${QUOREL_WHISPER_LIB_ggml}\")
set(QUOREL_WHISPER_LIB_ggml-base \"${QUOREL_WHISPER_LIB_ggml-base}\")
${names}
set(QUOREL_WHISPER_DEFINITIONS \"${QUOREL_WHISPER_DEFINITIONS}\")
")
  file(RENAME "${work}/prefix" "${prefix}")
  file(REMOVE_RECURSE "${work}")
  file(REMOVE "${log}")
endfunction()

# The prefix of `form` built from `source`, built first if it is missing; its variables are set in
# the caller's scope.
macro(quorel_whisper_prefix source form out_prefix)
  quorel_whisper_key("${source}" "${form}" quorel_key)
  set(quorel_root "${QUOREL_CACHE_DIR}/whisper")
  set(${out_prefix} "${quorel_root}/${quorel_key}")
  if(NOT EXISTS "${${out_prefix}}/whisper-libraries.cmake")
    file(MAKE_DIRECTORY "${quorel_root}")
    # Two configurations may start at once; the second waits and then finds the prefix.
    file(LOCK "${quorel_root}/${quorel_key}.lock" TIMEOUT 7200)
    if(NOT EXISTS "${${out_prefix}}/whisper-libraries.cmake")
      quorel_build_whisper("${source}" "${${out_prefix}}" "${form}")
    endif()
    file(LOCK "${quorel_root}/${quorel_key}.lock" RELEASE)
  endif()
  include("${${out_prefix}}/whisper-libraries.cmake")
  # Fetching another version changes the stamp: configure again, which picks the new key.
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${source}/.quorel-source" "${PROJECT_SOURCE_DIR}/cmake/whisper_prebuild/CMakeLists.txt")
  list(FILTER QUOREL_WHISPER_DEFINITIONS EXCLUDE REGEX "^$")
endmacro()

function(quorel_import_whisper source)
  quorel_whisper_prefix("${source}" portable prefix)
  set(QUOREL_WHISPER_PREFIX "${prefix}" CACHE INTERNAL "The whisper.cpp libraries in use")
  file(GLOB modules "${prefix}/lib/libggml-cpu-*.so")
  set(QUOREL_WHISPER_RUNTIME_FILES "${prefix}/lib/${QUOREL_WHISPER_LIB_whisper};\
${prefix}/lib/${QUOREL_WHISPER_LIB_ggml};${prefix}/lib/${QUOREL_WHISPER_LIB_ggml-base};${modules}"
      CACHE INTERNAL "The whisper.cpp libraries and CPU modules the program loads, one folder")

  find_package(Threads REQUIRED)
  add_library(whisper::ggml-base SHARED IMPORTED GLOBAL)
  set_target_properties(whisper::ggml-base PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${QUOREL_WHISPER_LIB_ggml-base}"
    IMPORTED_SONAME "${QUOREL_WHISPER_LIB_ggml-base}"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "${QUOREL_WHISPER_DEFINITIONS}")
  add_library(whisper::ggml SHARED IMPORTED GLOBAL)
  set_target_properties(whisper::ggml PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${QUOREL_WHISPER_LIB_ggml}"
    IMPORTED_SONAME "${QUOREL_WHISPER_LIB_ggml}"
    INTERFACE_LINK_LIBRARIES "whisper::ggml-base")
  add_library(whisper SHARED IMPORTED GLOBAL)
  set_target_properties(whisper PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${QUOREL_WHISPER_LIB_whisper}"
    IMPORTED_SONAME "${QUOREL_WHISPER_LIB_whisper}"
    INTERFACE_LINK_LIBRARIES "whisper::ggml;Threads::Threads;dl")
endfunction()

function(quorel_import_whisper_native source)
  quorel_whisper_prefix("${source}" native prefix)
  find_package(Threads REQUIRED)
  add_library(whisper_native::ggml-base STATIC IMPORTED GLOBAL)
  set_target_properties(whisper_native::ggml-base PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${QUOREL_WHISPER_LIB_ggml-base}"
    INTERFACE_LINK_LIBRARIES "Threads::Threads;m;dl")
  add_library(whisper_native::ggml-cpu STATIC IMPORTED GLOBAL)
  set_target_properties(whisper_native::ggml-cpu PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${QUOREL_WHISPER_LIB_ggml-cpu}"
    INTERFACE_LINK_LIBRARIES "whisper_native::ggml-base")
  add_library(whisper_native::ggml STATIC IMPORTED GLOBAL)
  set_target_properties(whisper_native::ggml PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${QUOREL_WHISPER_LIB_ggml}"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "${QUOREL_WHISPER_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "whisper_native::ggml-cpu;whisper_native::ggml-base;dl")
  add_library(whisper_native STATIC IMPORTED GLOBAL)
  set_target_properties(whisper_native PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${QUOREL_WHISPER_LIB_whisper}"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
    INTERFACE_LINK_LIBRARIES "whisper_native::ggml;Threads::Threads")
endfunction()
