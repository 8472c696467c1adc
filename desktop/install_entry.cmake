# Writes the desktop entry at install time, starting the program of this
# install (CMAKE_INSTALL_PREFIX as given to `cmake --install`). Set before it
# runs: QUAXEL_ENTRY_TEMPLATE, QUAXEL_ENTRY_OUTPUT.
set(program "${CMAKE_INSTALL_PREFIX}/bin/quaxel")

# Exec holds a command line: the path is quoted, the characters that are
# special inside quotes are escaped, then the value is escaped as a string.
set(quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
set(quoted "\"${quoted}\"")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
# TryExec is a plain string.
string(REPLACE "\\" "\\\\" plain "${program}")

file(READ "${QUAXEL_ENTRY_TEMPLATE}" entry)
string(REPLACE "@QUAXEL_EXEC@" "${quoted}" entry "${entry}")
string(REPLACE "@QUAXEL_TRY_EXEC@" "${plain}" entry "${entry}")
file(WRITE "${QUAXEL_ENTRY_OUTPUT}" "${entry}")
file(INSTALL "${QUAXEL_ENTRY_OUTPUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
