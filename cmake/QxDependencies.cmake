# The Debian packages the project builds on; scripts/test installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
# The image coders beyond PNG and JPEG, and zlib for the animated-PNG chunks.
find_package(ZLIB REQUIRED)
pkg_check_modules(IMAGECODECS REQUIRED IMPORTED_TARGET libgif libwebp libwebpdemux libwebpmux
                  libheif libtiff-4)
# The local test and demo servers (the Debian package ships it as a compiled library).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(QX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
