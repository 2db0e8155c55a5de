# One sanitizer set for the whole build, so libraries and tests agree on the runtime.
if(KALVORA_SANITIZE)
  set(_kv_san_flags -fsanitize=${KALVORA_SANITIZE} -fno-omit-frame-pointer)
  if(KALVORA_SANITIZE MATCHES "undefined")
    list(APPEND _kv_san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_kv_san_flags})
  add_link_options(${_kv_san_flags})
endif()
# GCC 12 reports false maybe-uninitialized warnings inside the standard library
# (std::regex, std::function) when sanitizer instrumentation is on.
if(KALVORA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
