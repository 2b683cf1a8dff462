# qen_python_output(SCRIPT gen.py OUTPUT file ... [ARG arg] [DEPENDS file ...]
#                   [TARGET name] COMMENT text)
# Files a Python script writes at build time: the tables and reference cases
# that tests compare against, and data compiled into the tools. The command is
# `python3 gen.py ARG`, where ARG is the first OUTPUT unless given (a folder,
# for a script that writes several files); it runs again when the script or
# a file of DEPENDS changes. TARGET, when given, is a target that builds the
# files, for programs in other folders to depend on.
function(qen_python_output)
  cmake_parse_arguments(G "" "SCRIPT;ARG;TARGET;COMMENT" "OUTPUT;DEPENDS" ${ARGN})
  if(NOT G_SCRIPT OR NOT G_OUTPUT OR NOT G_COMMENT)
    message(FATAL_ERROR "qen_python_output: SCRIPT, OUTPUT and COMMENT are required")
  endif()
  list(GET G_OUTPUT 0 first)
  if(NOT G_ARG)
    set(G_ARG ${first})
  endif()
  add_custom_command(
    OUTPUT ${G_OUTPUT}
    COMMAND python3 ${G_SCRIPT} ${G_ARG}
    DEPENDS ${G_SCRIPT} ${G_DEPENDS}
    COMMENT "${G_COMMENT}")
  if(G_TARGET)
    add_custom_target(${G_TARGET} DEPENDS ${G_OUTPUT})
  endif()
endfunction()
