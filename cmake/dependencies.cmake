# Every dependency comes from the machine (scripts/install-deps.sh); nothing is downloaded here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# The tray: StatusNotifierItem icons with their menus exported over D-Bus.
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# The bundle icons are made and checked with GTK's image library.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(orvanta_httplib INTERFACE)
target_include_directories(orvanta_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_link_libraries(orvanta_httplib INTERFACE Threads::Threads)
# Debian ships cpp-httplib split: httplib.h only declares, the code is in libcpp-httplib, built
# with TLS, zlib and Brotli support that every includer must also define (the class layouts
# depend on it).
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(orvanta_httplib INTERFACE PkgConfig::CPP_HTTPLIB)

if(ORVANTA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVANTA_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
