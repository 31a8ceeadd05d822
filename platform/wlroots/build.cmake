# The sway and wlroots backends: wayland-client, and the client code of the
# wlr and ext protocols generated at build time. The wlr XML comes from the
# folder scripts/wlr-protocols.sh fills (Debian's wlroots source package);
# the ext XML from the system's wayland-protocols when it has them, else
# from the same folder. None is kept in the repository.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_SCANNER)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)

set(WLR_PROTOCOL_DIR "/var/cache/companion/wlr-protocols" CACHE PATH
  "Folder holding the wlr protocol XML (scripts/wlr-protocols.sh fills it)")
set(wlr_protocols wlr-foreign-toplevel-management-unstable-v1 wlr-screencopy-unstable-v1)
set(ext_protocols ext-foreign-toplevel-list ext-image-capture-source ext-image-copy-capture)
set(protocols)
foreach(p ${wlr_protocols})
  set(xml_${p} "${WLR_PROTOCOL_DIR}/${p}.xml")
  list(APPEND protocols ${p})
endforeach()
foreach(e ${ext_protocols})
  set(p ${e}-v1)
  set(xml_${p} "${WAYLAND_PROTOCOLS_DIR}/staging/${e}/${p}.xml")
  if(NOT WAYLAND_PROTOCOLS_DIR OR NOT EXISTS "${xml_${p}}")
    set(xml_${p} "${WLR_PROTOCOL_DIR}/${p}.xml")
  endif()
  list(APPEND protocols ${p})
endforeach()
foreach(p ${protocols})
  if(NOT EXISTS "${xml_${p}}")
    message(FATAL_ERROR "${xml_${p}} is missing: run "
      "scripts/wlr-protocols.sh [DIR] (or scripts/install-deps.sh) and, for another "
      "folder, configure with -DWLR_PROTOCOL_DIR=DIR")
  endif()
endforeach()
if(EXISTS "${WLR_PROTOCOL_DIR}/VERSION")
  file(READ "${WLR_PROTOCOL_DIR}/VERSION" wlr_version)
  string(STRIP "${wlr_version}" wlr_version)
  string(REPLACE "\n" ", " wlr_version "${wlr_version}")
  message(STATUS "wlr protocols: ${wlr_version}")
endif()

set(gen ${CMAKE_BINARY_DIR}/wlr-protocols)
file(MAKE_DIRECTORY ${gen})
set(wlr_generated)
set(wlr_code)
foreach(p ${protocols})
  add_custom_command(OUTPUT ${gen}/${p}.h ${gen}/${p}.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml_${p}} ${gen}/${p}.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml_${p}} ${gen}/${p}.c
    DEPENDS ${xml_${p}} VERBATIM)
  # Compiled as C++ (the project's one compiler and flags: sanitizer and
  # fuzzer builds switch only the C++ compiler); the C declarations come
  # first, so the definitions keep C linkage.
  file(WRITE ${gen}/${p}.cpp
    "#include <wayland-client.h>\n#include \"${p}.h\"\n#include \"${p}.c\"\n")
  set_source_files_properties(${gen}/${p}.cpp PROPERTIES OBJECT_DEPENDS "${gen}/${p}.c;${gen}/${p}.h")
  list(APPEND wlr_generated ${gen}/${p}.cpp ${gen}/${p}.c ${gen}/${p}.h)
  list(APPEND wlr_code ${gen}/${p}.c)
endforeach()
set_source_files_properties(${wlr_code} PROPERTIES HEADER_FILE_ONLY ON)
add_library(wlr_protocols STATIC ${wlr_generated})
# Generated code: its warnings are the generator's (an attribute C++ drops).
target_compile_options(wlr_protocols PRIVATE -w)
target_include_directories(wlr_protocols PUBLIC ${gen})
target_link_libraries(wlr_protocols PUBLIC PkgConfig::WAYLAND)
set_target_properties(wlr_protocols PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(companion_lib PUBLIC wlr_protocols)
