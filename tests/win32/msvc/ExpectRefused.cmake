# Runs COMMAND (its words joined by |) and fails unless it fails with EXPECT in its output.
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}${err}" "${EXPECT}" at)
if(result EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "expected a refusal saying \"${EXPECT}\", got (${result}):\n${out}${err}")
endif()
