# cmake -DOUTPUT=FILE -DINPUTS=A;B -P concatenate.cmake: OUTPUT holds A then B.
set(text "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" part)
  string(APPEND text "${part}")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
