# Every library below is a Debian package installed by scripts/setup.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Net NetSSL Crypto XML Util JSON Zip)
find_package(Boost 1.67 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
add_library(ferry_tinyxml INTERFACE)
# Debian's TinyXML is built with its STL interface; the header must agree.
target_compile_definitions(ferry_tinyxml INTERFACE TIXML_USE_STL)
target_include_directories(ferry_tinyxml INTERFACE ${TINYXML_INCLUDE_DIR})
target_link_libraries(ferry_tinyxml INTERFACE ${TINYXML_LIBRARY})

if(FERRY_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
