# Hardening: the compiler's and the linker's cheap defences, for every build
# that a user or the release makes (the tool reads files that strangers
# share). Included once from the top CMakeLists.txt, before any target, so
# that everything compiled here, LZO built from source included, has them.
#
# - Warnings that point at unsafe code: on in every build.
# - Run-time defences: on unless QUORVEX_HARDEN is OFF, and left out of the
#   sanitizer builds (the test and fuzz builds), where AddressSanitizer does
#   the checking and the fortified C library calls would get in its way.
# - Fortified C library calls need an optimising build: they are left out of
#   one that does not optimise (Debug, or no build type at all).
# A package build (debhelper) adds its own flags before these; for the
# fortify level the last one given counts, so this level wins there too.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(QUORVEX_HARDEN "Build with the compiler's and the linker's run-time defences" ON)

if(MSVC)
  return()
endif()

# Each flag only where this compiler takes it (clang and GCC differ, and so
# do their versions).
function(quorvex_add_compile_flags_if_supported)
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "QUORVEX_HAS${flag}" variable)
    check_cxx_compiler_flag(${flag} ${variable})
    if(${variable})
      add_compile_options(${flag})
    endif()
  endforeach()
endfunction()

# Warnings. -Wsign-conversion was tried and stays off: on this code it
# flags only bytes promoted to int on their way into an unsigned field,
# which can never be negative. (clang's -Wconversion includes it; GCC's
# does not.)
add_compile_options(-Wformat=2 -Werror=format-security -Wimplicit-fallthrough -Wconversion
                    -Wno-sign-conversion)
quorvex_add_compile_flags_if_supported(-Wtrampolines -Wbidi-chars=any)

if(NOT QUORVEX_HARDEN OR QUORVEX_SANITIZE)
  return()
endif()

# _FORTIFY_SOURCE: level 3 with a C library that has it (glibc 2.34 on), 2
# elsewhere. MinGW-w64's headers have their own fortified calls, kept in
# libssp like the stack protector's.
check_cxx_source_compiles(
  "#include <cstddef>
   #if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 34)
   #error no level 3
   #endif
   int main() { return 0; }"
  QUORVEX_HAS_FORTIFY_3)
if(QUORVEX_HAS_FORTIFY_3)
  set(fortify_level 3)
else()
  set(fortify_level 2)
endif()
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "(^| )-O([1-3gsz]|fast)?( |$)")
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${fortify_level})
endif()

# The C++ library's own bounds checks (operator[] and the like).
add_compile_definitions(_GLIBCXX_ASSERTIONS)

# No optimisation that builds on undefined behaviour to drop a check: a
# null test after a dereference, an overflow test, a type-punned access.
# Locals that are never set read as zero rather than as old stack bytes.
add_compile_options(-fno-delete-null-pointer-checks -fno-strict-overflow -fno-strict-aliasing)
quorvex_add_compile_flags_if_supported(-ftrivial-auto-var-init=zero -fstrict-flex-arrays=3)

if(EMSCRIPTEN)
  # WebAssembly: the code runs in the engine's sandbox, where return
  # addresses are not in the module's memory (the stack protector's guard is
  # not in Emscripten's C library either), there is no stack to clash with,
  # no x86 branch protection and no ELF to make read-only; wasm-ld refuses
  # the ELF linker's options. The compiler's checks above stay on.
  return()
endif()

add_compile_options(-fstack-protector-strong)
if(WIN32)
  # MinGW-w64: the stack protector's and the fortified calls' code comes
  # from libssp, linked statically, whose guard set-up takes its seed from
  # ADVAPI32. The image's ASLR with 64-bit addresses and its non-executable
  # data, stated rather than left to the linker's defaults.
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
else()
  quorvex_add_compile_flags_if_supported(-fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    add_compile_options(-fcf-protection=full)
  endif()
  # Position-independent executables, so that the whole program is placed
  # at random.
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Relocations resolved at start-up and then made read-only; no executable
  # stack; only the libraries the program calls.
  add_link_options(-Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,-z,nodlopen -Wl,--as-needed
                   -Wl,--no-copy-dt-needed-entries)
endif()
