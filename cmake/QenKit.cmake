# How the kit and the platform stand-ins are built: a target per component,
# a static library per layer, and the check of each library's links. The
# kit's layers and the order of their components are in kit/CMakeLists.txt
# and the layer folders' CMakeLists.txt.

# qen_kit_component(<name> [LINKS <target> ...])
# The component in the folder <name> of the current layer folder:
#   qen_<name>           an OBJECT library of the folder's sources and those of
#                        its sosd/ folder (an INTERFACE library when it has
#                        none). PUBLIC include folder: the folder itself, which
#                        holds the component's public headers; PRIVATE: its
#                        internal/ and sosd/ folders.
#   qen_<name>_internal  (when internal/ or sosd/ exists) an INTERFACE target
#                        giving those folders and the public one: for the
#                        components of the layer above it that share its
#                        internal headers, and for its own tests.
# LINKS names what the component includes from below it: components of its
# layer (qen_x, or qen_x_internal), lower layer libraries and platform
# stand-ins. Each must be defined already, so the order of the calls is the
# layer's order: a link upward fails the configure, and CMake refuses a
# cycle among object libraries. A component's sources see only these
# folders, so an #include of a header above it fails to compile; the upward
# edges the layer names get their folders with target_include_directories.
function(qen_kit_component name)
  cmake_parse_arguments(C "" "" "LINKS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  if(NOT IS_DIRECTORY ${dir})
    message(FATAL_ERROR "qen_kit_component: no folder ${dir}")
  endif()
  foreach(l IN LISTS C_LINKS)
    if(NOT TARGET ${l})
      message(FATAL_ERROR "qen_${name} links ${l}, which is not below it")
    endif()
  endforeach()
  set(private)
  file(GLOB subs LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  foreach(sub IN LISTS subs)
    if(IS_DIRECTORY ${dir}/${sub})
      if(NOT sub MATCHES "^(internal|sosd)$")
        message(FATAL_ERROR "${dir}/${sub}: a component holds only internal/ and sosd/ folders")
      endif()
      list(APPEND private ${dir}/${sub})
    endif()
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c ${dir}/sosd/*.cpp ${dir}/sosd/*.c)
  # Public headers may include the public headers below them, so those links
  # are PUBLIC (linking qen_x_internal links qen_x too); the internal headers
  # of another component stay with the component that includes them, and
  # with its own internal headers (qen_<name>_internal).
  set(public_links ${C_LINKS})
  list(FILTER public_links EXCLUDE REGEX "_internal$")
  set(internal_links ${C_LINKS})
  list(FILTER internal_links INCLUDE REGEX "_internal$")
  foreach(l IN LISTS internal_links)
    string(REGEX REPLACE "_internal$" "" base ${l})
    list(APPEND public_links ${base})
  endforeach()
  if(srcs)
    add_library(qen_${name} OBJECT ${srcs})
    target_include_directories(qen_${name} PUBLIC ${dir} PRIVATE ${private})
    target_link_libraries(qen_${name} PUBLIC ${public_links} PRIVATE ${internal_links})
  else()
    if(internal_links)
      message(FATAL_ERROR "qen_${name}: a component of headers only includes no internal header")
    endif()
    add_library(qen_${name} INTERFACE)
    target_include_directories(qen_${name} INTERFACE ${dir})
    target_link_libraries(qen_${name} INTERFACE ${public_links})
  endif()
  if(private)
    add_library(qen_${name}_internal INTERFACE)
    target_include_directories(qen_${name}_internal INTERFACE ${private})
    target_link_libraries(qen_${name}_internal INTERFACE qen_${name} ${internal_links})
  endif()
  set(QEN_KIT_COMPONENTS ${QEN_KIT_COMPONENTS} qen_${name} PARENT_SCOPE)
endfunction()

# qen_kit_check_folder()
# At the end of a layer folder's CMakeLists.txt: every folder in it is one of
# the components made above, so that none is left out of the build unseen.
function(qen_kit_check_folder)
  file(GLOB subs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(sub IN LISTS subs)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${sub} AND NOT qen_${sub} IN_LIST QEN_KIT_COMPONENTS)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${sub} is not a component of its layer")
    endif()
  endforeach()
endfunction()

# qen_kit_layer(<name> COMPONENTS <target> ... LINKS <library> ...)
# One layer of the kit: a static library made of its components' objects,
# linking only the libraries in LINKS, which lie below it. Its users see the
# components' public folders only. Its links are checked (qen_kit_linkcheck).
function(qen_kit_layer name)
  cmake_parse_arguments(L "" "" "COMPONENTS;LINKS" ${ARGN})
  foreach(l IN LISTS L_LINKS)
    if(NOT TARGET ${l})
      message(FATAL_ERROR "${name} links ${l}, which is not a layer below it")
    endif()
  endforeach()
  add_library(${name} STATIC)
  target_link_libraries(${name} PUBLIC ${L_COMPONENTS} ${L_LINKS} Threads::Threads
                        ${CMAKE_DL_LIBS})
  qen_kit_linkcheck(${name})
endfunction()

# qen_component_library(NAME target)
# A platform stand-in: one static library from every source below the
# current directory; the directory and each folder in it (and its sosd
# folder) are include directories.
function(qen_component_library)
  cmake_parse_arguments(L "" "NAME" "" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB comps LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(incs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(c IN LISTS comps)
    if(IS_DIRECTORY ${c})
      list(APPEND incs ${c})
      if(IS_DIRECTORY ${c}/sosd)
        list(APPEND incs ${c}/sosd)
      endif()
    endif()
  endforeach()
  add_library(${L_NAME} STATIC ${srcs})
  target_include_directories(${L_NAME} PUBLIC ${incs})
  target_link_libraries(${L_NAME} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  qen_kit_linkcheck(${L_NAME})
endfunction()

# qen_kit_linkcheck(target)
# Checks a static library against the links it declares, as part of the
# build. A program made of the library's every object (whole archive) and a
# bare main links the library alone with what it declares: a symbol that no
# declared library defines fails that link. Then each library the target
# declares directly must define a symbol that the target uses: no unused
# edge (cmake/QenLinkCheck.cmake).
set(QEN_LINKCHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QenLinkCheck.cmake)
function(qen_kit_linkcheck target)
  set(main ${CMAKE_BINARY_DIR}/linkcheck/main.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int main() { return 0; }\n")
  endif()
  set(exe ${target}_linkcheck)
  add_executable(${exe} ${main})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/linkcheck)
  target_link_libraries(${exe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  set(deps)
  foreach(l IN LISTS links)
    # the thread-sanitizer tree's shims are linked into every target of that
    # tree (top CMakeLists), not declared by the library
    if(TARGET ${l} AND NOT l STREQUAL "qen_tsan_shims")
      get_target_property(kind ${l} TYPE)
      if(kind STREQUAL "STATIC_LIBRARY" OR kind STREQUAL "SHARED_LIBRARY")
        list(APPEND deps "${l}=$<TARGET_FILE:${l}>")
      endif()
    endif()
  endforeach()
  if(deps)
    string(REPLACE ";" "|" deps "${deps}")
    add_custom_command(TARGET ${exe} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DQEN_NM=${CMAKE_NM} -DQEN_EDGE_LIB=$<TARGET_FILE:${target}>
              "-DQEN_EDGE_DEPS=${deps}" -P ${QEN_LINKCHECK_SCRIPT}
      VERBATIM)
  endif()
endfunction()
