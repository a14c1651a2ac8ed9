if(QX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer (it cannot be combined with AddressSanitizer): scripts/test builds the
# dispatch and MQTT tests with it in a build directory of their own.
option(QX_SANITIZE_THREAD "Build with the thread sanitizer" OFF)
if(QX_SANITIZE_THREAD)
  if(QX_SANITIZE)
    message(FATAL_ERROR "QX_SANITIZE and QX_SANITIZE_THREAD exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
