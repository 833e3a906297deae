# The header-only libraries in the Windows cross build. Debian's headers of
# CLI11, nlohmann-json and KissFFT's C++ template serve any target, but their
# CMake and pkg-config files (or a find_path) give /usr/include, whose glibc
# headers must not reach a mingw compile: each header folder is linked into a
# folder of its own, behind the target names and variable the build uses.
set(header_dir ${PROJECT_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_dir}/cmake)
foreach(entry CLI nlohmann kissfft)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: the Windows build of the tools needs Debian's header")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${header_dir}/${entry} SYMBOLIC)
endforeach()
# The measurement library's FFT (measure/CMakeLists.txt finds it by this name).
set(KISSFFT_INCLUDE_DIR ${header_dir} CACHE PATH "" FORCE)

# ostrel_header_only(PACKAGE TARGET VERSION): TARGET for the headers, and a
# package file so that find_package(PACKAGE) finds it.
function(ostrel_header_only package target version)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${header_dir})
  file(WRITE ${header_dir}/cmake/${package}/${package}Config.cmake "# ${target} is made by the build itself.\n")
  file(WRITE ${header_dir}/cmake/${package}/${package}ConfigVersion.cmake
       "set(PACKAGE_VERSION ${version})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  set(${package}_DIR ${header_dir}/cmake/${package} CACHE PATH "" FORCE)
endfunction()
ostrel_header_only(CLI11 CLI11::CLI11 2.3)
ostrel_header_only(nlohmann_json nlohmann_json::nlohmann_json 3.11)
