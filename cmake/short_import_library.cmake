# Script mode: writes a short-format import library for one system DLL with every import of
# mingw-w64's import library for it, so that an image linked against it holds a jump stub only
# for a function that is called through one.
#
# mingw-w64's import libraries are of the long form: each function is an object file whose
# .text holds the function's jump stub. The linker keeps every .text that is not a COMDAT,
# so an image linked against them carries an 8-byte stub for each function it imports, though
# its calls go through the import address table. A short-format member makes its stub only
# when a call needs it. The imported names are the same, so the image's imports do not change.
#
#   cmake -DNM=llvm-nm -DDLLTOOL=llvm-dlltool -DLONG_LIBRARY=libkernel32.a -DDLL=KERNEL32.dll
#         -DDEF=kernel32.def -DOUTPUT=libkernel32_short.a -P short_import_library.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable NM DLLTOOL LONG_LIBRARY DLL DEF OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "short_import_library.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} ${LONG_LIBRARY} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} ${LONG_LIBRARY} failed: ${errors}")
endif()

# Each import defines __imp_<name> (kind I); a function also defines its stub <name> (kind T).
# An import without a stub is data.
string(REGEX MATCHALL "[^\n]* I __imp_[^\n]*" import_lines "${symbols}")
string(REGEX MATCHALL "[^\n]* T [^\n]*" stub_lines "${symbols}")
set(stubs "")
foreach(stub_line IN LISTS stub_lines)
  string(REGEX REPLACE ".* T " "" stub "${stub_line}")
  list(APPEND stubs "${stub}")
endforeach()
set(exports "")
foreach(import_line IN LISTS import_lines)
  string(REGEX REPLACE ".* I __imp_" "" name "${import_line}")
  if(name IN_LIST stubs)
    list(APPEND exports "${name}")
  else()
    list(APPEND exports "${name} DATA")
  endif()
endforeach()
list(REMOVE_DUPLICATES exports)
list(SORT exports)
if(NOT exports)
  message(FATAL_ERROR "${LONG_LIBRARY} holds no imports")
endif()

list(JOIN exports "\n" export_text)
file(WRITE ${DEF} "LIBRARY ${DLL}\nEXPORTS\n${export_text}\n")
execute_process(COMMAND ${DLLTOOL} -m i386:x86-64 -d ${DEF} -l ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUTPUT} from ${DEF}")
endif()
