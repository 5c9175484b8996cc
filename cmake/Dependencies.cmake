# Third-party packages, found once for every folder.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto SSL)
find_package(LibArchive REQUIRED)
find_package(X11 REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
# Tesseract runs its LSTM on OpenMP; recognition limits that runtime to one thread per engine.
find_package(OpenMP REQUIRED COMPONENTS CXX)
pkg_check_modules(JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# OpenCV's headers are not clean under our warnings.
add_library(zemblaro_opencv INTERFACE)
target_include_directories(zemblaro_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
# The program links only the core and image processing: the image codecs load about 150 shared
# libraries at start. Tests and benchmarks that write sample files link them too.
target_link_libraries(zemblaro_opencv INTERFACE opencv_core opencv_imgproc)
add_library(zemblaro_opencv_codecs INTERFACE)
target_link_libraries(zemblaro_opencv_codecs INTERFACE zemblaro_opencv opencv_imgcodecs)
