# Resources of the Windows program. The icon and the alarm sound are
# generated at build time; windres finds them, and the id header
# resource.h, through the include path of the .rc file.
if(NOT CMAKE_RC_COMPILER_LOADED)
  enable_language(RC)
endif()
find_program(DOSEDESK_PYTHON3 python3 REQUIRED)

set(DOSEDESK_RES_DIR ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${DOSEDESK_RES_DIR})
set(DOSEDESK_RES_SRC ${CMAKE_SOURCE_DIR}/resources)

add_custom_command(
  OUTPUT ${DOSEDESK_RES_DIR}/alarm.wav
  COMMAND ${DOSEDESK_PYTHON3} ${DOSEDESK_RES_SRC}/gen_sound.py ${DOSEDESK_RES_DIR}/alarm.wav
  DEPENDS ${DOSEDESK_RES_SRC}/gen_sound.py
  COMMENT "Generating the alarm sound"
  VERBATIM)
add_custom_command(
  OUTPUT ${DOSEDESK_RES_DIR}/dosedesk.ico
  COMMAND ${DOSEDESK_PYTHON3} ${DOSEDESK_RES_SRC}/gen_icon.py ${DOSEDESK_RES_DIR}/dosedesk.ico
  DEPENDS ${DOSEDESK_RES_SRC}/gen_icon.py
  COMMENT "Generating the icon"
  VERBATIM)

# resource.h sits beside the .rc and dosedesk_version.h in the build's
# generated/; they are named here too because CMake does
# not scan windres's includes, so a changed id would not rebuild the .res.
set_source_files_properties(${DOSEDESK_RES_SRC}/dosedesk.rc PROPERTIES
  INCLUDE_DIRECTORIES "${DOSEDESK_RES_SRC};${DOSEDESK_RES_DIR};${DD_GENERATED}"
  OBJECT_DEPENDS "${DOSEDESK_RES_SRC}/resource.h;${DD_GENERATED}/dosedesk_version.h;${DOSEDESK_RES_DIR}/alarm.wav;${DOSEDESK_RES_DIR}/dosedesk.ico")

# The generated files are listed as sources too, so that the target that
# compiles the .rc also runs their generators.
set(DOSEDESK_RC
  ${DOSEDESK_RES_SRC}/dosedesk.rc
  ${DOSEDESK_RES_DIR}/alarm.wav
  ${DOSEDESK_RES_DIR}/dosedesk.ico)
