# GNU MPFR for the tests, where it is installed: a correctly rounded pow,
# and arithmetic on a 64-bit significand where long double has none.
# anymap_test_mpfr carries ARITHMETIC_TEST_MPFR, 1 or 0.
if(TARGET anymap_test_mpfr)
  return()
endif()
find_path(MPFR_INCLUDE_DIR mpfr.h)
find_library(MPFR_LIBRARY mpfr)
find_library(GMP_LIBRARY gmp)
add_library(anymap_test_mpfr INTERFACE)
if(MPFR_INCLUDE_DIR AND MPFR_LIBRARY AND GMP_LIBRARY)
  target_include_directories(anymap_test_mpfr SYSTEM INTERFACE ${MPFR_INCLUDE_DIR})
  target_link_libraries(anymap_test_mpfr INTERFACE ${MPFR_LIBRARY} ${GMP_LIBRARY})
  target_compile_definitions(anymap_test_mpfr INTERFACE ARITHMETIC_TEST_MPFR=1)
else()
  target_compile_definitions(anymap_test_mpfr INTERFACE ARITHMETIC_TEST_MPFR=0)
endif()
