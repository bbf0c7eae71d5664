# The Python interpreter that the build's scripts and the tests run with:
# the first Python 3 on the path that can import pefile (Debian's
# python3-pefile), with which the PE checks and the Wine harness read the
# programs. Another Python 3 ahead of it on the path, such as a pyenv or a
# virtual environment's without pefile, is passed over. The Makefile reads
# the one found from the build's cache.
function(velnok_python_has_pefile result candidate)
  execute_process(COMMAND ${candidate} -c "import pefile"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

find_program(Python3_EXECUTABLE NAMES python3 VALIDATOR velnok_python_has_pefile
  DOC "A Python 3 that can import pefile")
if(NOT Python3_EXECUTABLE)
  message(FATAL_ERROR "No python3 on the path can import pefile: "
    "install Debian's python3-pefile (tools/install-deps.sh does)")
endif()
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
