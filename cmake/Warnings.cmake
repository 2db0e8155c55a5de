# Every target of the project gets the same warnings; a warning is a bug.
function(kalvora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KALVORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
